// The remote-management frame transport against the model of a
// remote-managed module's controller: the frames on the wire, the replies
// it accepts, the handshake register, the try budgets on the manual clock,
// the model's own checks, and the same exchange through simchassis.
#include "sbtd/slots/rm/rm.h"

#include "libbuslink/bridge.h"
#include "libhearth/clock.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/ops.h"
#include "simhw/modules/rm.h"
#include "simhw/slots.h"
#include "sbtd/slots/rm/tests/rm_board.h"
#include "sbtd/slots/rm/tests/rm_elements.h"
#include "child_process.h"
#include "kit_fixture.h"
#include "testclock.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <syslog.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// The expected texts below spell this slot out: 0x05 as the third byte of the frames, which their
// checksums cover, "1.5" and "2.5" as locations and 0x24 as the controller. Another slot number
// means working out all of those again.
constexpr int32_t RMT_SLOT = 5;
constexpr uint32_t RMT_CONTROLLER = sim_slot_controller(RMT_SLOT);
// Sizes the rm context of both elements through rm_context_size and goes into the module row. The
// tests ask for ports 1 and 2, so it cannot be lower.
constexpr int RMT_PORTS = 2;

using bytes = std::vector<uint8_t>;

// The module in slot 5 with its trunk up: its peer answers.
std::string rmt_chassis(const std::string &params, const std::string &more = "")
{
    // Both arguments are pasted into the JSON as they stand. params lands inside the model object
    // after "trunk": 1 and more after the closing brace of slot 5, so each must be empty or begin
    // with a comma, as in R"(, "handshake": 0)".
    return R"({"chassis": {"kind": "sbt", "board_id": 2, "revision": 1, "slots": 8}, "management_slot": 1,
               "slots": [{"slot": 1, "board_id": 457, "revision": 1},
                         {"slot": 5, "board_id": 370, "model": {"name": "rm", "trunk": 1)" +
           params + "}}" + more + "]}";
}

const ElementOps &rmt_ops = rm_elements::ops;

// The UpdateCache hook records and answers as the test says.
int rmt_cache_answer = 1;
// Ids in the order the hook saw them. This is a global that outlives one test, so begin_elements
// empties it.
std::vector<uint8_t> rmt_cached_ids;
int rmt_update_cache(element *, uint8_t id, const uint8_t *, int)
{
    rmt_cached_ids.push_back(id);
    // An answer of 0 means the cache has taken the value and the set ends there without a frame.
    // With 1 the set goes on to the wire.
    return rmt_cache_answer;
}

// The handshake hook is the real rm_slot_handshake, so the tests exercise its register traffic.
// Only the cache is replaced.
const RmHooks rmt_hooks = [] {
    RmHooks h{};
    h.UpdateCache = rmt_update_cache;
    h.handshake = rm_slot_handshake;
    return h;
}();
// Value initialisation leaves every hook null, which is how a family without a handshake looks to
// the transport.
const RmHooks rmt_hooks_without_hs = RmHooks{};
const RmFamily rmt_family = {&rmt_hooks, nullptr};
const RmFamily rmt_family_without_hs = {&rmt_hooks_without_hs, nullptr};

// One entry of the module's traffic as a line.
std::string rmt_line(const sim_log_entry &e)
{
    // Only the first data byte of a register write is shown, which is enough for the one-byte
    // handshake and select writes. The request window loses its contents here; tests that need the
    // frame itself use requests().
    bool write = e.flags & I2C_F_WRITE;
    char b[64];
    if (e.device == "request")
        snprintf(b, sizeof b, "write 0x58");
    else if (e.device == "reply")
        snprintf(b, sizeof b, "read 0x59@%d", static_cast<int>(e.offset));
    else if (write && !e.bytes.empty())
        snprintf(b, sizeof b, "write %d=%02x", static_cast<int>(e.offset), e.bytes[0]);
    else
        snprintf(b, sizeof b, "read %d", static_cast<int>(e.offset));
    return b;
}

// Runs the transport in this process against the simulated module. A test calls start() first,
// which builds the kit, probes the I2C drivers and then makes the two elements; before that m is
// null and the elements have no context. The remote element names the local one as its
// remote_parent, and both reach the fixture's own driver through the same row, so a change to
// driver.rm_family is seen by both.
class RmTransport : public KitTest {
protected:
    rm_board::scope board;
    slot local{}, remote{};
    slot_driver driver{};
    module_row row{};
    sim_rm_block *m = nullptr;
    // These point into the fixture's own records, so they stay valid for its whole life. What
    // start() supplies is the memory behind pmem.
    element *e = &local.me;
    element *r = &remote.me;

    // The module model in slot 5 (with its parameters) and the slot element
    // the transport acts for, with its rm block, its remote peer's element
    // and the handshake hook.
    void start(const std::string &params = "", const std::string &more = "")
    {
        // A fatal assertion inside a helper only leaves that helper. The check after this call
        // keeps start() from probing a kit that was not built.
        build_kit(rmt_chassis(params, more));
        ASSERT_FALSE(HasFatalFailure());
        const i2c_driver *list[] = {&i2c_sim_driver, &i2c_stub_driver, nullptr};
        ASSERT_EQ(i2c_probe(list), 0);
        // Set only once the probe has succeeded, because release() shuts the I2C layer down on the
        // strength of this flag.
        probed = true;
        m = sim_rm_of(RMT_SLOT);
        ASSERT_NE(m, nullptr);
        begin_elements();
    }

    // Puts back the state that outlives a fixture, such as the transport's high-water marks and
    // the cache hook's answer, and then builds both elements. Without this a test would see the
    // marks left by the one before it.
    void begin_elements(void)
    {
        con_init();
        mark_poller_thread(true);
        rm_transport = {};
        rmt_cache_answer = 1;
        rmt_cached_ids.clear();
        // A copy, so that a test can swap rm_family without changing the shared dummy driver.
        driver = dummy_slot_driver;
        driver.rm_family = &rmt_family;
        row.name = "RMTEST";
        row.idc = 375;
        row.driver = &driver;
        row.ports = RMT_PORTS;
        make_element(&local, 0, nullptr);
        make_element(&remote, 1, e);
        // This writes 1 to the controller's offset 0, which puts the request and reply windows on
        // the backplane. Only the local element is opened, since requests for the peer go through
        // the same controller.
        ASSERT_EQ(con_open(e, CON_ID_REGS), 0);
        // Comes last so that the messages of the setup cannot satisfy a test's search of the log.
        testlog::clear();
    }

    void make_element(slot *rec, int32_t is_remote, element *remote_parent)
    {
        rm_elements::make(rec, is_remote, remote_parent, {RMT_SLOT, RMT_CONTROLLER, &rmt_ops, RMT_PORTS, &row});
        // rm_elements::make fills main_devid and xfer_devid but not devid, so the controller's
        // address is added here.
        rec->me.devid = static_cast<int32_t>(RMT_CONTROLLER);
    }

    void TearDown() override
    {
        // The contexts and the I2C layer go before the kit's own teardown. This also holds when
        // start() stopped early: pmem is then still null and probed false, and release() skips
        // both.
        rm_elements::release(e, r, probed);
        KitTest::TearDown();
    }

    uint8_t *rm(element *x) { return get_rm(x); }
    // Leaves exactly the given bits on both elements: all 16 are cleared first, then bits are set.
    // features(0) therefore means nothing negotiated, whatever a reply had changed before.
    void features(uint16_t bits)
    {
        rm_set_features(rm(e), 0xFFFF, false);
        rm_set_features(rm(e), bits, true);
        rm_set_features(rm(r), 0xFFFF, false);
        rm_set_features(rm(r), bits, true);
    }
    // A sender advances the stored number before it uses it, so the one below is stored:
    // next_seq(4) stores 3 and the next frame carries 4. A frame with 0 cannot be had this way,
    // because 255 would be stored and the number after 255 is 1.
    void next_seq(uint8_t seq) { rm(e)[RM_SEQ] = static_cast<uint8_t>(seq - 1); }

    // The module's traffic since the last clear.
    std::vector<sim_log_entry> traffic(void)
    {
        // The entries are copied out, so the result stays good after the log is cleared. Entries
        // of other slots are left out, which matters once a second module sits on the same
        // windows.
        std::vector<sim_log_entry> out;
        for (const sim_log_entry &x : sim_log())
            if (x.slot == static_cast<uint32_t>(RMT_SLOT))
                out.push_back(x);
        return out;
    }
    std::vector<bytes> requests(void)
    {
        std::vector<bytes> out;
        for (const sim_log_entry &x : traffic())
            if (x.device == "request")
                out.push_back(x.bytes);
        return out;
    }
    int count(const std::string &line)
    {
        int n = 0;
        // The whole line must match, so "read 0x59@0" does not count the replies read at offset
        // 50. Each match adds 1 through the bool.
        for (const sim_log_entry &x : traffic())
            n += rmt_line(x) == line;
        return n;
    }
    // True for a read as well as a write of the register, so a sender that merely looks at it is
    // caught too.
    bool hs_touched(void)
    {
        for (const sim_log_entry &x : traffic())
            if (x.device == "controller" && x.offset == SIM_RM_HANDSHAKE)
                return true;
        return false;
    }
    // Both the level and the text have to fit on one line of the log. testlog::contains is used
    // where the level does not matter.
    static bool logged_at(int level, const std::string &text)
    {
        for (const testlog::Line &l : testlog::lines())
            if (l.level == level && l.text.find(text) != std::string::npos)
                return true;
        return false;
    }

private:
    // Stays false until i2c_probe has answered 0, and tells TearDown whether there is an I2C layer
    // to close.
    bool probed = false;
};

// ---- frames on the wire ---------------------------------------------------------------

TEST_F(RmTransport, EverySenderWritesItsGoldenFrame)
{
    // The model is told to do without the handshake, so a sender needs no ownership of register
    // 250 and the frame is the only thing at stake.
    start(R"(, "handshake": 0)");
    uint8_t buf[RM_RESPONSE_MAX];
    uint8_t status[RM_DNLOAD_STATUS_SIZE];
    const uint8_t one = 1, reset = 27, code[] = {3, 0xAA, 0x50};
    // A frame is seq, command, slot, len, data and checksum. len counts the data and the checksum,
    // and the checksum is the complement of the low byte of the sum before it: for GET 12,
    // 02+0C+05+02+01 = 16, so E9. GET 140 goes out as command 0x0C with side byte 0. The download
    // frame gets no checksum from the sender; its last data byte already is one, since 02+03+AA =
    // AF gives 50.
    struct {
        const char *name;
        uint8_t seq;
        std::function<void()> send;
        bytes frame;
    } cases[] = {
        {"GET 12", 2, [&] { rm_get_message(e, RM_CMD_GET_GEN_STATUS, -1, buf, 54); },
         {0x02, 0x0C, 0x05, 0x02, 0x01, 0xE9}},
        {"GET 7", 2, [&] { rm_get_message(e, RM_CMD_GET_MAC_STATS, 1, buf, 119); },
         {0x02, 0x07, 0x05, 0x03, 0x01, 0x01, 0xEC}},
        {"GET 140", 2, [&] { rm_get_message(e, RM_CMD_GET_REMOTE_GEN_STATUS, -1, buf, 54); },
         {0x02, 0x0C, 0x05, 0x02, 0x00, 0xEA}},
        {"command 14", 3, [&] { rm_cmd_message(e, RM_CMD_RESET, &reset, 1); },
         {0x03, 0x0E, 0x05, 0x02, 0x1B, 0xCC, 0x00}},
        {"SET local", 4, [&] { rm_set_cmd_message(e, RM_CMD_SET_LOCAL, 32, &one, 1); },
         {0x04, 0x0F, 0x05, 0x03, 0x20, 0x01, 0xC3}},
        {"SET remote", 4, [&] { rm_set_cmd_message(e, RM_CMD_SET_REMOTE, 32, &one, 1); },
         {0x04, 0x10, 0x05, 0x03, 0x20, 0x01, 0xC2}},
        {"get-cfg local", 6, [&] { rm_get_cfg_message(e, RM_CMD_GET_CFG, buf, 8); },
         {0x06, 0x88, 0x05, 0x03, 0x21, 0x00, 0x48}},
        {"get-cfg remote", 6, [&] { rm_get_cfg_message(r, RM_CMD_GET_CFG, buf, 8); },
         {0x06, 0x88, 0x05, 0x03, 0x21, 0x80, 0xC8}},
        {"download code", 7, [&] { rm_dnload_message(e, RM_CMD_DL_CODE, code, 3, status); },
         {0x07, 0x02, 0x05, 0x03, 0x03, 0xAA, 0x50}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The seq is part of the checksum, so each case fixes it before sending.
        next_seq(c.seq);
        m->fault_silent(1);  // a repeated seq would be refused; only the frame counts here
        sim_log_clear();
        {
            // With the first request unanswered the senders wait out their tries. On the manual
            // clock that costs no real time.
            testclock::manual clock;
            c.send();
        }
        std::vector<bytes> sent = requests();
        ASSERT_FALSE(sent.empty());
        // Only the first request is compared. A sender that tries again, such as a set, adds
        // frames with later seqs behind it.
        EXPECT_EQ(sent[0], c.frame);
    }
}

TEST_F(RmTransport, SeqAfter255Is1AndARemoteElementAdvancesItsLocalParentsSeq)
{
    start(R"(, "handshake": 0)");
    uint8_t buf[54];
    // Placed just below the wrap: the three requests carry 255, 1 and 2, and 0 is skipped.
    rm(e)[RM_SEQ] = 254;
    ASSERT_EQ(rm_get_message(e, RM_CMD_GET_GEN_STATUS, -1, buf, 54), 0);
    ASSERT_EQ(rm_get_message(e, RM_CMD_GET_GEN_STATUS, -1, buf, 54), 0);
    ASSERT_EQ(rm_get_message(r, RM_CMD_GET_GEN_STATUS, -1, buf, 54), 0);
    std::vector<bytes> sent = requests();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0][RM_F_SEQ], 255);
    EXPECT_EQ(sent[1][RM_F_SEQ], 1);
    EXPECT_EQ(sent[2][RM_F_SEQ], 2);
    EXPECT_EQ(sent[2][RM_F_SIDE], RM_SIDE_REMOTE);
    EXPECT_EQ(rm(e)[RM_SEQ], 2);
    // The peer's own counter is not used. Both elements talk to one controller, and separate
    // counters could send it the same seq twice, which it refuses with general NACK 114.
    EXPECT_EQ(rm(r)[RM_SEQ], 0);
    // The peer's general status, from reply byte 3.
    EXPECT_EQ(bytes(buf, buf + 54), m->peer.gen_status());
}

// ---- replies --------------------------------------------------------------------------

TEST_F(RmTransport, RepliesOfTheProtocolsExamplesAreTakenAsTheySay)
{
    start(R"(, "handshake": 0)");
    // With the checksum bit on, the last byte of each reply counts. In the NACK below 03+06+03+75
    // = 81, so 7E is right; in the general NACK 03+14+00+7C+03+05 = 9B, so 64.
    features(RM_FEAT_CKSUM | RM_FEAT_SLOT_KNOWN);
    const uint8_t one = 1, reset = 27;
    struct {
        const char *name;
        uint8_t seq;
        bool set;
        bytes reply;
        int result;
        const char *text;
    } cases[] = {
        {"set ACK", 4, true, {0x04, 0x0F, 0x50, 0x9C, 0, 0, 0}, 0, nullptr},
        {"command ACK", 3, false, {0x03, 0x05, 0x00, 0xF7, 0, 0, 0}, 0, nullptr},
        {"NACK: OAM time-out", 3, false, {0x03, 0x06, 0x03, 0x75, 0x00, 0x00, 0x7E}, 1,
         "process_nack_error(75): 1.5 OAM timeout\n"},
        {"general NACK 124", 3, false, {0x03, 0x14, 0x00, 0x7C, 0x03, 0x05, 0x64}, 1,
         "process_gen_nack_error(7c): 1.5 slot num err (lcSlot=3:nmSlot=5)\n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The scripted replies carry a fixed seq in byte 0, and a reply is only taken when that
        // equals the seq of the request.
        next_seq(c.seq);
        testlog::clear();
        // Queued before the send, so the sender's read of the reply window gets these bytes in
        // place of the model's answer.
        sim_script_read(TARGET_BACKPLANE, SIM_RM_REPLY_DEV, c.reply);
        int rc = c.set ? rm_set_cmd_message(e, RM_CMD_SET_LOCAL, 32, &one, 1)
                       : rm_cmd_message(e, RM_CMD_RESET, &reset, 1);
        EXPECT_EQ(rc, c.result);
        if (c.text) {
            EXPECT_TRUE(logged_at(LOG_DEBUG, c.text));
        }
    }
    // The last case did this: general NACK 124 says the slot number was wrong, so the module has
    // to be told it again.
    EXPECT_FALSE(rm_has_feature(rm(e), RM_FEAT_SLOT_KNOWN));
}

struct rmt_resp_case {
    const char *name;
    uint8_t req;
    bytes reply;
    // Set on both elements before the reply is checked. The checksum is only verified when
    // RM_FEAT_CKSUM is among them.
    uint16_t features;     // before
    int result;
    const char *text;
    // A reply whose own checksum fails must clear nothing, so the damaged general NACK 124 has 0
    // here while the good one loses RM_FEAT_SLOT_KNOWN.
    uint16_t cleared;      // feature bits the reply clears
};

TEST_F(RmTransport, TheReplyCheckNamesEveryRefusal)
{
    // The handshake needs no switching off here, because rm_process_resp is called directly on
    // bytes in memory and no request goes out.
    start();
    // Replies that should pass the check carry a real checksum: for the seq error
    // 01+06+09+72+00+08 = 8A, hence 75. The set NACK has 01+0F+51 = 61, hence 9E. The damaged NACK
    // ends in 12 where 82 would be right.
    const rmt_resp_case cases[] = {
        {"ACK", 14, {1, 5, 0, 0xF9}, RM_FEAT_CKSUM, 0, nullptr, 0},
        {"NACK, checksum off", 14, {1, 6, 1, 0x71, 0, 0, 0}, 0, 1, "process_nack_error(71): 1.5 image file cksum error", 0},
        {"NACK seq error", 1, {1, 6, 9, 0x72, 0, 8, 0x75}, RM_FEAT_CKSUM, 1,
         "process_nack_error(72): 1.5 download seq num error (rcvd=9:last=8)", 0},
        {"NACK, bad checksum", 14, {1, 6, 1, 0x75, 0, 0, 0x12}, RM_FEAT_CKSUM, 1,
         "rm_process_resp: 1.5 nack cksum failed (12)", 0},
        {"unknown NACK", 14, {1, 6, 1, 0x33, 0, 0, 0}, 0, 1, "process_nack_error: 1.5 unrecognized nack error code 33", 0},
        {"NACK to a greet", 23, {1, 6, 1, 0x77, 0, 0, 0}, RM_FEAT_GREET_PENDING, 1, "NM timeout",
         RM_FEAT_GREET_PENDING},
        {"general NACK 113", 14, {1, 20, 0, 113, 7, 8, 0}, 0, 1, "cksum error (7:8)", 0},
        {"general NACK 114", 14, {1, 20, 0, 114, 3, 3, 0}, 0, 1, "same msg seq num (prev=3:curr=3)", 0},
        {"general NACK 115", 14, {1, 20, 0, 115, 44, 0, 0}, 0, 1, "unknown set param id (id=44)", 0},
        {"general NACK 124", 14, {1, 20, 0, 124, 5, 6, 0}, RM_FEAT_SLOT_KNOWN, 1,
         "slot num err (lcSlot=5:nmSlot=6)", RM_FEAT_SLOT_KNOWN},
        {"general NACK, bad checksum", 14, {1, 20, 0, 124, 5, 6, 0}, RM_FEAT_CKSUM | RM_FEAT_SLOT_KNOWN, 1,
         "general nack cksum failed (00)", 0},
        {"unknown general NACK", 14, {1, 20, 0, 99, 1, 2, 0}, 0, 1,
         "unrecognized general nack error code 63 (data1=1:data2=2)", 0},
        {"command mismatch", 14, {1, 22, 0, 0}, 0, 1, "rm_process_resp: 1.5 cmd mismatch (req=0e:resp=16)", 0},
        {"set NACK", 15, {1, 15, 'Q', 0x9E}, RM_FEAT_CKSUM, 1, "rm_process_resp: 1.5 set nack received\n", 0},
        {"set NACK, bad checksum", 15, {1, 15, 'Q', 0}, RM_FEAT_CKSUM, 1, "set nack received, cksum failed (00)", 0},
        {"reply checksum", 12, {1, 12, 1, 0}, RM_FEAT_CKSUM, 1, "rm_process_resp: 1.5 cksum error cmd 0c len=4", 0},
    };
    for (const rmt_resp_case &c : cases) {
        SCOPED_TRACE(c.name);
        features(c.features);
        testlog::clear();
        // The replies are 4 or 7 bytes long, so they are put into a full-sized buffer of zeros.
        // The length passed on is still that of the case.
        uint8_t reply[RM_RESPONSE_MAX] = {};
        std::copy(c.reply.begin(), c.reply.end(), reply);
        EXPECT_EQ(rm_process_resp(e, c.req, reply, static_cast<int>(c.reply.size())), c.result);
        if (c.text) {
            EXPECT_TRUE(testlog::contains(c.text));
        }
        // Looks only at the bits the case set or expects to lose. For general NACK 124 the mask is
        // RM_FEAT_SLOT_KNOWN and the expected value 0; for its damaged twin both bits set before
        // must still be there.
        EXPECT_EQ(rm_features(rm(e)) & (c.cleared | c.features), c.features & ~c.cleared);
    }
}

TEST_F(RmTransport, RepliesAreCopiedFromTheirDataBytes)
{
    start(R"(, "handshake": 0)");
    features(RM_FEAT_CKSUM);
    uint8_t buf[RM_RESPONSE_MAX];
    // Reading port 2 of the module, then its general status, then port 1 of the peer shows that
    // the port and the side both reach the model, and that buf is filled afresh from its start by
    // each reply.
    ASSERT_EQ(rm_get_message(e, RM_CMD_GET_MAC_STATS, 2, buf, 119), 0);
    EXPECT_EQ(bytes(buf, buf + 119), m->local.mac_stats(2));
    ASSERT_EQ(rm_get_message(e, RM_CMD_GET_GEN_STATUS, -1, buf, 54), 0);
    EXPECT_EQ(bytes(buf, buf + 54), m->local.gen_status());
    ASSERT_EQ(rm_get_message(r, RM_CMD_GET_IF_STATUS, 1, buf, 5), 0);
    EXPECT_EQ(bytes(buf, buf + 5), m->peer.if_status(1));
    // An exchange hands over the reply from its len byte on.
    const uint8_t greet[] = {1, 2, 2, 3, 3, 4, 1, 2, 3, 7};
    ASSERT_EQ(rm_xchg_message(e, RM_CMD_GREET, greet, 10, buf, sizeof buf), 0);
    EXPECT_EQ(buf[0], 3 + 2 + 76 + 1);  // WILL {checksum}, the boot information, the checksum
    EXPECT_EQ(bytes(buf + 1, buf + 5), (bytes{1, 1, 2, 16}));
    // A TLV comes back over the caller's item, its length answered.
    uint8_t tlv[16] = {5, 4, 0xA1, 0xA2};
    // Success here is the length of the answer, 4 for the two header bytes and two data bytes.
    // Failure is 0, the reverse of the senders that return 0 when all went well.
    EXPECT_EQ(rm_tlv_message(e, RM_CMD_TLV_GET, tlv, 4, 8, sizeof tlv), 4);
    EXPECT_EQ(bytes(tlv, tlv + 4), (bytes{5, 4, 0xA1, 0xA2}));
    // A configuration read copies from reply byte 2.
    const uint8_t block[] = {0x21, 16, 1, 5, 0, 0, 8, 0, 0, 4, 0, 0, 0, 0, 0, 0,
                             0x21, 16, 1, 5, 0x80, 0, 8, 0, 0, 4, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(rm_cmd_message(e, RM_CMD_SLOT_CFG, block, sizeof block), 0);
    ASSERT_EQ(m->cfg_blocks.size(), 1u);
    EXPECT_EQ(m->cfg_blocks[0], bytes(block, block + sizeof block));
    // The block above holds two records of 16 bytes, and 0x80 in byte 4 marks the second as the
    // peer's. Asking through r must therefore bring back bytes 16 to 31.
    ASSERT_EQ(rm_get_cfg_message(r, RM_CMD_GET_CFG, buf, 16), 0);
    EXPECT_EQ(bytes(buf, buf + 16), bytes(block + 16, block + 32));
}

TEST_F(RmTransport, AReplyLongerThanWhatWasReadOrTheRoomIsNeverCopied)
{
    start(R"(, "handshake": 0)");
    // A len byte of 250 in the 203 bytes of an exchange.
    bytes bad(RM_XCHG_REPLY, 0x11);
    // The seq and command are those of the request, so the length is the one thing wrong with this
    // reply.
    bad[0] = 1;
    bad[1] = RM_CMD_GREET_REMOTE;
    bad[3] = 250;
    // Keeps the model from answering after the scripted read. Otherwise a good reply would follow
    // and the exchange would succeed.
    m->fault_silent(1);
    sim_script_read(TARGET_BACKPLANE, SIM_RM_REPLY_DEV, bad);
    uint8_t room[RM_RESPONSE_MAX];
    // A known filling makes a single byte written into the caller's room visible, even though the
    // exchange failed.
    memset(room, 0xEE, sizeof room);
    {
        testclock::manual clock;
        EXPECT_EQ(rm_xchg_message(e, RM_CMD_GREET_REMOTE, nullptr, 0, room, sizeof room), 1);
    }
    EXPECT_TRUE(testlog::contains("rm_xchg_message(1.5): reply length 250 beyond 203 read"));
    EXPECT_EQ(bytes(room, room + sizeof room), bytes(sizeof room, 0xEE));
    // A TLV reply of 8 data bytes for a caller with room for 4.
    uint8_t tlv[8] = {5, 6, 1, 2, 3, 4, 5, 6};
    {
        testclock::manual clock;
        // The array has 8 bytes, but the last argument claims room for only 4. That argument alone
        // makes the reply too long.
        EXPECT_EQ(rm_tlv_message(e, RM_CMD_TLV_GET, tlv, 8, 8, 4), 0);
    }
    EXPECT_TRUE(testlog::contains("rm_tlv_message(1.5): reply length 8 beyond"));
    EXPECT_EQ(bytes(tlv, tlv + 8), (bytes{5, 6, 1, 2, 3, 4, 5, 6}));
}

TEST_F(RmTransport, ARefusedGreetIsTakenWhateverTheCallersRoom)
{
    // A refusal's byte 3 is its code, not a length: it must not look too long.
    start(R"(, "handshake": 0)");
    // Both bits are set so that the refusal has something to clear: code 124 takes away the known
    // slot number, and a refused greet is no longer pending.
    features(RM_FEAT_GREET_PENDING | RM_FEAT_SLOT_KNOWN);
    m->fault_gen_nack(124, 1);
    const uint8_t greet[] = {1, 2, 2, 3, 3, 4, 1, 2, 3, 7};
    // Deliberately smaller than 124. If the code were read as a length, the reply would be dropped
    // as too long and the sender would keep reading until its budget was gone.
    uint8_t small[8];
    EXPECT_EQ(rm_xchg_message(e, RM_CMD_GREET, greet, 10, small, sizeof small), 1);
    // One read proves the refusal was accepted at once and not waited past.
    EXPECT_EQ(count("read 0x59@50"), 1);
    EXPECT_FALSE(rm_has_feature(rm(e), RM_FEAT_GREET_PENDING));
    EXPECT_FALSE(rm_has_feature(rm(e), RM_FEAT_SLOT_KNOWN));
}

// The peer's files cross the trunk: a cut line refuses them (CPE down),
// the module's own still load.
TEST_F(RmTransport, APeersFileCrossesOnlyAnUpTrunk)
{
    start(R"(, "handshake": 0)");
    uint8_t status[RM_DNLOAD_STATUS_SIZE];
    // The two start records differ only in byte 4, 3 for the peer's file and 1 for the module's
    // own.
    const uint8_t peer_start[7] = {0, 0, 0, 1, 3, 0xFF, 0xFE}, own_start[7] = {0, 0, 0, 1, 1, 0xFF, 0xFE};
    // The caller supplies the checksum of a code block, over the command, the first byte and the
    // data: 02+01+01 = 04, so FB.
    const uint8_t code[3] = {1, 0x01, static_cast<uint8_t>(~(RM_CMD_DL_CODE + 1 + 0x01))};
    next_seq(1);
    ASSERT_EQ(rm_dnload_message(e, RM_CMD_DL_START, peer_start, 7, status), 0);
    m->set_trunk(false);
    EXPECT_EQ(rm_dnload_message(e, RM_CMD_DL_CODE, code, 3, status), 1);
    // Status byte 4 is the reply's byte 3, which in a NACK is the error code. 0x78 is the one
    // logged as "CPE down".
    EXPECT_EQ(status[4], 0x78);
    EXPECT_EQ(rm_dnload_message(e, RM_CMD_DL_START, peer_start, 7, status), 1);
    EXPECT_EQ(status[4], 0x78);
    EXPECT_EQ(rm_dnload_message(e, RM_CMD_DL_START, own_start, 7, status), 0);
    EXPECT_EQ(rm_dnload_message(e, RM_CMD_DL_CODE, code, 3, status), 0);
    // No finish was sent for either file, so the model must not list one.
    EXPECT_TRUE(m->files.empty());
}

TEST_F(RmTransport, DownloadStatusRecordsCarryTheReplysBytes)
{
    start(R"(, "handshake": 0)");
    const uint8_t start_data[7] = {1, 2, 3, 4, 5, 6, 7};
    uint8_t status[RM_DNLOAD_STATUS_SIZE];
    next_seq(1);
    EXPECT_EQ(rm_dnload_message(e, RM_CMD_DL_START, start_data, 7, status), 0);
    // Byte 0 is the outcome; after it come reply bytes 2, 0, 1 and 3. The ACK 01 05 00 F9 thus
    // appears as 00 01 05 F9 behind RM_DL_ACK.
    EXPECT_EQ(bytes(status, status + 6), (bytes{RM_DL_ACK, 0, 1, RM_CMD_ACK, 0xF9, 0}));
    m->fault_nack(0x71, 1);
    EXPECT_EQ(rm_dnload_message(e, RM_CMD_DL_FINISH, nullptr, 0, status), 1);
    EXPECT_EQ(bytes(status, status + 6), (bytes{RM_DL_NACK, 2, 2, RM_CMD_NACK, 0x71, 0}));
    EXPECT_TRUE(testlog::contains("rm_dnload_message(1.5): download nack (err=71)"));
    // The start used seq 1 and the refused finish 2, so the reply to the next finish must carry 3.
    // The 0x42 in its byte 2 shows where that byte ends up in the record.
    sim_script_read(TARGET_BACKPLANE, SIM_RM_REPLY_DEV, {3, RM_CMD_DL_FINISH, 0x42, 0, 0, 0});
    EXPECT_EQ(rm_dnload_message(e, RM_CMD_DL_FINISH, nullptr, 0, status), 0);
    EXPECT_EQ(bytes(status, status + 6), (bytes{RM_DL_ACK, 0x42, 3, RM_CMD_DL_FINISH, 0, 0}));
    m->fault_silent(1);
    {
        testclock::manual clock;
        EXPECT_EQ(rm_dnload_message(e, RM_CMD_DL_STOP, nullptr, 0, status), 1);
    }
    // The record still held the previous reply before this call. Zeros after the outcome show that
    // a time-out wipes it.
    EXPECT_EQ(bytes(status, status + 6), (bytes{RM_DL_NO_REPLY, 0, 0, 0, 0, 0}));
}

// ---- handshake ------------------------------------------------------------------------

TEST_F(RmTransport, AFullGetWalksTheHandshakeRegisterInOrder)
{
    start();
    features(RM_FEAT_HS);
    // Makes the transport log each step on the register, which the "HS:" texts below rely on.
    rm_set_trace_mask(rm(e), RM_TRACE_HS);
    // Drops the select write made when the connection was opened, which would otherwise stand
    // first in the list.
    sim_log_clear();
    uint8_t buf[54];
    ASSERT_EQ(rm_get_message(e, RM_CMD_GET_GEN_STATUS, -1, buf, 54), 0);
    std::vector<std::string> seen;
    for (const sim_log_entry &x : traffic())
        seen.push_back(rmt_line(x));
    // Bit 0x01 is CMD and 0x02 is RESP. The request may only be written once CMD is owned; writing
    // 03 then gives both up to the module, and reading 03 back means the reply is ready. Only
    // after the reply is read does 02 return RESP, and CMD stays for the next request.
    EXPECT_EQ(seen, (std::vector<std::string>{"read 250", "read 250", "write 0x58", "write 250=03", "read 250",
                                              "read 0x59@50", "write 250=02"}));
    EXPECT_EQ(bytes(buf, buf + 54), m->local.gen_status());
    EXPECT_EQ(m->hs_writes, (bytes{0x03, 0x02}));
    EXPECT_TRUE(testlog::contains("HS: read CMD (01) (rm_get_message-1)\n"));
    EXPECT_TRUE(testlog::contains("HS: read CMD RESP (03) (rm_get_message-5)\n"));
    EXPECT_TRUE(testlog::contains("HS: clearing CMD RESP (03) (rm_get_message-4)\n"));
    EXPECT_TRUE(testlog::contains("HS: clearing RESP (02) (rm_get_message-6)\n"));
}

TEST_F(RmTransport, WithoutTheNegotiatedHandshakeOrAHookRegister250IsNeverTouched)
{
    // The model must answer without the register here, since no sender in this test will hand it
    // over.
    start(R"(, "handshake": 0)");
    struct {
        const char *name;
        uint16_t features;
        const RmFamily *family;
        bool hook_removed;
    } cases[] = {
        {"handshake not negotiated", 0, &rmt_family, false},
        {"no handshake hook", RM_FEAT_HS, &rmt_family_without_hs, false},
        {"hook removed by the greet", RM_FEAT_HS, &rmt_family, true},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        features(c.features);
        driver.rm_family = c.family;
        // Written in every round, so the mark of the third case cannot linger and the first two
        // run with the hook in place.
        rm(e)[RM_EXTRA] = c.hook_removed ? RM_EXTRA_NO_HS_HOOK : 0;
        sim_log_clear();
        uint8_t buf[54];
        ASSERT_EQ(rm_get_message(e, RM_CMD_GET_GEN_STATUS, -1, buf, 54), 0);
        EXPECT_FALSE(hs_touched());
        // Shows that the request really went out, so an untouched register is not just the result
        // of a sender that did nothing.
        EXPECT_EQ(count("write 0x58"), 1);
    }
}

TEST_F(RmTransport, HandshakeRefusalsFailTheSender)
{
    start();
    features(RM_FEAT_HS);
    uint8_t buf[54];
    m->fault_withhold_cmd(true);
    {
        testclock::manual clock;
        int64_t t0 = clock_monotonic_ms();
        EXPECT_EQ(rm_get_message(e, RM_CMD_GET_GEN_STATUS, -1, buf, 54), 1);
        // Ownership of CMD is tried three times at 20 ms each, 60 ms in all, far less than the
        // wait for a reply.
        EXPECT_EQ(clock_monotonic_ms() - t0, 3 * 20);
    }
    EXPECT_TRUE(testlog::contains("rm_get_message(1.5): failed to get CMD ownership(hs_read=0)"));
    // Without CMD the request window belongs to the module, so nothing may be written to it.
    EXPECT_EQ(count("write 0x58"), 0);
    m->fault_withhold_cmd(false);
    m->fault_withhold_resp(true);
    {
        testclock::manual clock;
        EXPECT_EQ(rm_get_message(e, RM_CMD_GET_GEN_STATUS, -1, buf, 54), 1);
    }
    EXPECT_TRUE(testlog::contains("rm_get_message(1.5): failed to get Response ownership(try=30,hs_read=1)"));
    // The request went out this time, but the reply window must not be read while RESP is still
    // the module's.
    EXPECT_EQ(count("read 0x59@50"), 0);
    // A reply left owned from before is handed back first.
    m->fault_withhold_resp(false);
    m->regs[SIM_RM_HANDSHAKE] = SIM_RM_HS_CMD | SIM_RM_HS_RESP;
    testlog::clear();
    // The old reply is given back with 02 before the normal pair 03 and 02, which is why the last
    // three writes are checked.
    EXPECT_EQ(rm_get_message(e, RM_CMD_GET_GEN_STATUS, -1, buf, 54), 0);
    EXPECT_TRUE(testlog::contains("rm_get_message(1.5): NM has RESP ownership, clearing (3)"));
    EXPECT_EQ(bytes(m->hs_writes.end() - 3, m->hs_writes.end()), (bytes{0x02, 0x03, 0x02}));
}

TEST_F(RmTransport, RawAccessWritesTheModulesOwnDevice)
{
    start();
    const uint8_t two[] = {0xAB, 0xCD};
    EXPECT_EQ(rm_access(e, 0x10, 2, two), 0);
    EXPECT_EQ(m->regs[0x10], 0xAB);
    EXPECT_EQ(m->regs[0x11], 0xCD);
    // Refuses one transfer only. The 0xffffffff in the message is the -1 of generic_i2c printed in
    // hex.
    sim_nack(TARGET_BACKPLANE, RMT_CONTROLLER, 1);
    EXPECT_EQ(rm_access(e, 0x10, 2, two), 1);
    EXPECT_TRUE(testlog::contains("rm_access(5): 1.5 generic_i2c (0x24:0x10) 0xffffffff failed"));
    // The bus works again by now, so this refusal comes from the offset: 256 is one past what a
    // single byte can address.
    EXPECT_EQ(rm_access(e, 256, 1, two), 1);
}

// The block a module shows is read once after plug-in, STAT or not: a
// module an earlier daemon worked with handed it over already.  Was: a new
// daemon read none until the module changed it, and its configured mark
// with it stayed unread.
TEST_F(RmTransport, StatusWindowIsReadOnlyWhenStatIsOwned)
{
    start();
    features(RM_FEAT_HS | RM_FEAT_CKSUM);
    uint8_t block[RM_LOCREM_STATUS_SIZE];
    // Neither 0 nor 1, so a call that leaves the flag alone would be noticed.
    int fresh = -1;
    EXPECT_EQ(rm_get_status(e, block, &fresh), 0);
    EXPECT_EQ(fresh, 1);
    EXPECT_EQ(count("read 0x59@0"), 1);
    EXPECT_EQ(bytes(block, block + 48), m->status);
    EXPECT_EQ(rm_get_status(e, block, &fresh), 0);
    // Nothing new is not an error: the call still returns 0, and only fresh tells the two apart.
    EXPECT_EQ(fresh, 0);
    EXPECT_EQ(count("read 0x59@0"), 1) << "no STAT: nothing new";
    // 48 bytes times 3 end at 141, so the values are all different and a shifted copy would not
    // compare equal.
    for (size_t i = 0; i < m->status.size(); i++)
        m->status[i] = static_cast<uint8_t>(i * 3);
    m->publish_status();
    EXPECT_EQ(rm_get_status(e, block, &fresh), 0);
    EXPECT_EQ(fresh, 1);
    EXPECT_EQ(bytes(block, block + 48), m->status);
    EXPECT_EQ(block[49], 1);
    // The last write gives STAT back, so that the module can publish its next block.
    EXPECT_EQ(m->hs_writes.back(), RM_HS_STAT);
    // A block whose checksum fails is ignored.
    m->publish_status();
    // Byte 48 is the checksum behind the 48 status bytes. Flipping one bit of it leaves the data
    // intact but the block unusable.
    m->window[48] ^= 1;
    EXPECT_EQ(rm_get_status(e, block, &fresh), 0);
    EXPECT_EQ(fresh, 0);
    EXPECT_TRUE(testlog::contains("RmProcessLocStatus: 1.5 cksum error"));
}

// ---- budgets on the manual clock --------------------------------------------------------

TEST_F(RmTransport, ASilentModuleSpendsExactlyTheBudgetOfEachSender)
{
    start(R"(, "handshake": 0)");
    uint8_t buf[54] = {};
    const uint8_t cfg[36] = {0x21, 16};
    // Each try takes 20 ms, so 30 tries are 600 ms and the 90 of the remote command 129 are 1800
    // ms. The TLV sender reports failure as 0, so its lambda turns that into the 1 the loop
    // expects.
    struct {
        const char *name;
        element *x;
        std::function<int()> send;
        int tries;
        const char *text;
    } cases[] = {
        {"local GET", e, [&] { return rm_get_message(e, RM_CMD_GET_GEN_STATUS, -1, buf, 54); }, 30,
         "rm_get_message: 1.5 local devid 0x24 response time out (30/30)"},
        {"remote GET", r, [&] { return rm_get_message(r, RM_CMD_GET_GEN_STATUS, -1, buf, 54); }, 60,
         "rm_get_message: 2.5 remote devid 0x24 response time out (60/60)"},
        {"GET 140", e, [&] { return rm_get_message(e, RM_CMD_GET_REMOTE_GEN_STATUS, -1, buf, 54); }, 60,
         "rm_get_message 1.5: giving up on response"},
        {"local command 129", e, [&] { return rm_cmd_message(e, RM_CMD_SLOT_CFG, cfg, 36); }, 60,
         "rm_cmd_message: 1.5 local devid 0x24 cmd resp time out, giving up"},
        {"remote command 129", r, [&] { return rm_cmd_message(r, RM_CMD_SLOT_CFG, cfg, 36); }, 90,
         "rm_cmd_message: 2.5 remote devid 0x24 cmd resp time out, giving up"},
        {"local command 14", e, [&] { return rm_cmd_message(e, RM_CMD_RESET, cfg, 1); }, 30, "cmd resp time out"},
        {"TLV of the peer", r, [&] { return rm_tlv_message(r, RM_CMD_TLV_SET, buf, 2, 2, 54) == 0 ? 1 : 0; }, 30,
         "rm_tlv_message(2.5): response failed (00 00 00 00)"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        testlog::clear();
        // One unanswered request is enough for each case, because these senders keep reading the
        // reply window without sending again.
        m->fault_silent(1);
        sim_log_clear();
        testclock::manual clock;
        int64_t t0 = clock_monotonic_ms();
        EXPECT_EQ(c.send(), 1);
        EXPECT_EQ(clock_monotonic_ms() - t0, c.tries * 20);
        EXPECT_EQ(count("read 0x59@50"), c.tries);
        EXPECT_TRUE(testlog::contains(c.text));
    }
    // Index 0 is local and 1 remote, and the marks keep the highest count. The local GET used 30
    // tries, but GET 140 also runs on the local element and raised its mark to 60.
    EXPECT_EQ(rm_transport.high_water[RM_SND_GET][0], 60);
    EXPECT_EQ(rm_transport.high_water[RM_SND_GET][1], 60);
    EXPECT_EQ(rm_transport.high_water[RM_SND_CMD][1], 90);
}

TEST_F(RmTransport, AStaleReplyIsIgnoredUntilTheRightOneShows)
{
    start(R"(, "handshake": 0, "reply_delay": 3)");
    uint8_t buf[54];
    testclock::manual clock;
    ASSERT_EQ(rm_get_message(e, RM_CMD_GET_GEN_STATUS, -1, buf, 54), 0);
    // With a delay of 3 the first three reads still show an old reply, and the fourth brings the
    // right one. All of them belong to a single request.
    EXPECT_EQ(count("read 0x59@50"), 4);
    EXPECT_EQ(rm_transport.high_water[RM_SND_GET][0], 4);
    EXPECT_TRUE(testlog::contains("rm_get_message (1.5): new local hw 4/30"));
}

TEST_F(RmTransport, AGetReplyWithABadChecksumIsIgnoredAndTheNextGoodOneTaken)
{
    start(R"(, "handshake": 0)");
    features(RM_FEAT_CKSUM);
    // Spoils one reply only. A get treats it like a reply that has not come yet and reads again;
    // it does not fail.
    m->fault_bad_cksum(1);
    uint8_t buf[54];
    testclock::manual clock;
    ASSERT_EQ(rm_get_message(e, RM_CMD_GET_GEN_STATUS, -1, buf, 54), 0);
    EXPECT_EQ(count("read 0x59@50"), 2);
    EXPECT_EQ(testlog::count("rm_get_message(1.5): failed response cksum"), 1);
    EXPECT_EQ(bytes(buf, buf + 54), m->local.gen_status());
}

TEST_F(RmTransport, ASetWhoseFirstAttemptTimesOutGoesAgainWithTheNextSeq)
{
    start(R"(, "handshake": 0)");
    const uint8_t one = 1;
    next_seq(4);
    m->fault_silent(1);
    testclock::manual clock;
    EXPECT_EQ(rm_set_cmd_message(e, RM_CMD_SET_LOCAL, 32, &one, 1), 0);
    std::vector<bytes> sent = requests();
    // A set is sent at most twice. The second frame needs a new seq, because the module refuses
    // one it has just seen.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0][RM_F_SEQ], 4);
    EXPECT_EQ(sent[1][RM_F_SEQ], 5);
    EXPECT_TRUE(testlog::contains("(req seq=4:cmd=0xf resp seq=0:cmd=0x0) try 1"));
    // The unanswered first attempt left no trace in the model, so the value is applied once.
    ASSERT_EQ(m->sets.size(), 1u);
    EXPECT_EQ(m->sets[0].id, 32);
    EXPECT_EQ(m->sets[0].value, bytes{1});
    // Both attempts go unanswered now, and the sender gives up without a third.
    m->fault_silent(2);
    EXPECT_EQ(rm_set_cmd_message(e, RM_CMD_SET_LOCAL, 32, &one, 1), 1);
    EXPECT_TRUE(testlog::contains("rm_set_cmd_message 1.5: giving up on response"));
    // A set NACK and an unknown id are refusals, not time-outs.
    m->fault_set_nack(1);
    EXPECT_EQ(rm_set_cmd_message(e, RM_CMD_SET_LOCAL, 32, &one, 1), 1);
    EXPECT_TRUE(testlog::contains("set nack received"));
    EXPECT_EQ(rm_set_cmd_message(e, RM_CMD_SET_LOCAL, 5, &one, 1), 1);
    EXPECT_TRUE(testlog::contains("unknown set param id (id=5)"));
}

TEST_F(RmTransport, ASetTheCacheRecordsSendsNoFrame)
{
    start(R"(, "handshake": 0)");
    const uint8_t value[] = {2, 1};
    rmt_cache_answer = 0;
    EXPECT_EQ(rm_set_cmd_message(e, RM_CMD_SET_LOCAL, 28, value, 2), 0);
    // The hook was asked first and saw the id; its answer of 0 then ended the set.
    EXPECT_EQ(rmt_cached_ids, bytes{28});
    EXPECT_TRUE(requests().empty());
    rmt_cache_answer = 1;
    EXPECT_EQ(rm_set_cmd_message(e, RM_CMD_SET_LOCAL, 2, value, 2), 0);
    EXPECT_EQ(requests().size(), 1u);
}

TEST_F(RmTransport, AConfigurationReadNackedSevenTimesGivesUpAtLevel3)
{
    start(R"(, "handshake": 0)");
    m->fault_nack(0x75, 7);
    uint8_t buf[16];
    testclock::manual clock;
    EXPECT_EQ(rm_get_cfg_message(e, RM_CMD_GET_CFG, buf, 16), 1);
    // Unlike a set, this sender repeats its request after a NACK, each time with a new seq. The
    // seventh therefore carries 7, as the text "7:0x88->7:0x6" shows: command 0x88 answered by
    // NACK 0x06.
    EXPECT_EQ(requests().size(), 7u);
    EXPECT_EQ(testlog::count("rm_get_cfg_message(5): 1.5 devid 0x24 failed, nack on"), 7);
    EXPECT_TRUE(testlog::contains("failed, timed out waiting on 7:0x88->7:0x6 local, try 7"));
    EXPECT_TRUE(logged_at(LOG_ERR, "rm_get_cfg_message(5): 1.5 giving up\n"));
    // The eighth would have been answered: the seventh failure is the last.
    m->fault_nack(0x75, 6);
    // Six refusals leave the seventh attempt to be answered, so this read succeeds on its last
    // chance.
    EXPECT_EQ(rm_get_cfg_message(e, RM_CMD_GET_CFG, buf, 16), 0);
}

TEST_F(RmTransport, ATlvReplyNeverMatchingFailsWithResponseFailed)
{
    start(R"(, "handshake": 0)");
    // Far more than the 30 reads the sender has, so no matching reply can turn up within its
    // budget.
    m->fault_stale_seq(1000);
    uint8_t tlv[8] = {1, 2, 0, 0};
    testclock::manual clock;
    EXPECT_EQ(rm_tlv_message(e, RM_CMD_TLV_GET, tlv, 4, 4, sizeof tlv), 0);
    EXPECT_EQ(count("read 0x59@50"), 30);
    EXPECT_TRUE(logged_at(LOG_ERR, "rm_tlv_message(1.5): response failed (00 31 00 04)"));
    // A status byte that is not 0 is a refusal.
    m->fault_stale_seq(0);
    // The failed call used seq 1, so this reply needs 2 to match. Its seq and command are right,
    // and only the 9 in byte 2 makes it a refusal.
    sim_script_read(TARGET_BACKPLANE, SIM_RM_REPLY_DEV, {2, RM_CMD_TLV_GET, 9, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(rm_tlv_message(e, RM_CMD_TLV_GET, tlv, 4, 4, sizeof tlv), 0);
    EXPECT_TRUE(logged_at(LOG_ERR, "rm_tlv_message(1.5): seq/cmd ok, response error 09"));
}

TEST_F(RmTransport, TlvModuleDownloadCopiesItsReplyWithTheHeader)
{
    start(R"(, "handshake": 0)");
    uint8_t data[16] = {9, 9, 9};
    next_seq(1);
    ASSERT_EQ(nsk_dnload_message(e, 0x40, data, 3, sizeof data), 0);
    // The reply overwrites the caller's data from its very first byte, seq and command included.
    // The other senders leave out some or all of those leading bytes.
    EXPECT_EQ(bytes(data, data + 8), (bytes{1, 0x40, 0, 4, 0, 0, 0, 0}));
    EXPECT_EQ(count("read 0x59@50"), 1);
    // The reply read is the last thing on the bus, and it asked for 9 bytes.
    EXPECT_EQ(traffic().back().len, 9u);
}

TEST_F(RmTransport, RmMessageOf253BytesWritesNothing)
{
    start(R"(, "handshake": 0)");
    bytes body(253, 0);
    EXPECT_EQ(rm_message(e, body.data(), 253), 1);
    EXPECT_TRUE(testlog::contains("rm_message: send data too long\n"));
    EXPECT_TRUE(requests().empty());
    // 252 is the longest body taken, and it makes a frame of 254 bytes, two more than the caller
    // gave.
    body.resize(252);
    body[0] = RM_CMD_SFP_REFRESH;
    EXPECT_EQ(rm_message(e, body.data(), 252), 0);
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(requests()[0].size(), 254u);
    // rm_message only sends. Whoever needs the answer has to fetch it, as is done with rm_response
    // further down.
    EXPECT_EQ(count("read 0x59@50"), 0);
}

// ---- the model's checks and the backplane ---------------------------------------------------

TEST_F(RmTransport, TheModelRefusesWhatItMustRefuse)
{
    start(R"(, "handshake": 0)");
    features(RM_FEAT_SLOT_KNOWN);
    uint8_t buf[54];
    // A request with a bad checksum: general NACK 113.
    uint8_t frame[] = {0x21, 0x0C, 0x05, 0x02, 0x01, 0x00};
    // Written past the senders, which would have put in the right checksum. The bytes sum to 35,
    // so CA is right, and the NACK returns the 00 it got and the CA it expected.
    i2c_cmd w = {I2C_F_WRITE, SIM_RM_REQUEST_DEV, 0, sizeof frame, TARGET_BACKPLANE, frame};
    ASSERT_EQ(generic_i2c(e, &w), static_cast<int>(sizeof frame));
    ASSERT_EQ(rm_response(e, buf, 7), 0);
    EXPECT_EQ(bytes(buf, buf + 6), (bytes{0x21, 20, 0, 113, 0x00, 0xCA}));
    // The same seq twice: 114.
    next_seq(9);
    ASSERT_EQ(rm_get_message(e, RM_CMD_GET_GEN_STATUS, -1, buf, 54), 0);
    // Winds the counter back so that the second request repeats seq 9.
    next_seq(9);
    EXPECT_EQ(rm_get_message(e, RM_CMD_GET_GEN_STATUS, -1, buf, 54), 1);
    EXPECT_TRUE(testlog::contains("same msg seq num (prev=9:curr=9)"));
    // A slot byte not its own: 124, and the slot number is no longer known.
    rm(e)[RM_SLOT_NUMBER] = 6;
    EXPECT_EQ(rm_get_message(e, RM_CMD_GET_GEN_STATUS, -1, buf, 54), 1);
    EXPECT_TRUE(testlog::contains("slot num err (lcSlot=5:nmSlot=6)"));
    EXPECT_FALSE(rm_has_feature(rm(e), RM_FEAT_SLOT_KNOWN));
    // Put back, or every request after this would be refused with 124 before reaching the check it
    // is meant for.
    rm(e)[RM_SLOT_NUMBER] = RMT_SLOT;
    // After a reset only a greet or command 22 passes.
    const uint8_t reset = 29, slot_number = RMT_SLOT;
    ASSERT_EQ(rm_cmd_message(e, RM_CMD_RESET, &reset, 1), 0);
    EXPECT_TRUE(m->after_reset);
    // The reset itself was acknowledged, but an ordinary request is refused until command 22 has
    // given the slot number again.
    EXPECT_EQ(rm_get_message(e, RM_CMD_GET_GEN_STATUS, -1, buf, 54), 1);
    ASSERT_EQ(rm_cmd_message(e, RM_CMD_SLOT_NUMBER, &slot_number, 1), 0);
    EXPECT_EQ(rm_get_message(e, RM_CMD_GET_GEN_STATUS, -1, buf, 54), 0);
    // The peer answers while the trunk is up.
    m->set_trunk(false);
    // The local controller answers in the peer's place, so this is a refusal with a code and not a
    // time-out.
    EXPECT_EQ(rm_get_message(r, RM_CMD_GET_GEN_STATUS, -1, buf, 54), 1);
    EXPECT_TRUE(testlog::contains("process_nack_error(78): 2.5 CPE down"));
}

TEST_F(RmTransport, ModulesShareTheWindowsByTheirSelectBit)
{
    start(R"(, "handshake": 0)", R"(, {"slot": 6, "board_id": 376, "model": {"name": "rm", "handshake": 0}})");
    sim_rm_block *m6 = sim_rm_of(6);
    ASSERT_NE(m6, nullptr);
    slot other{};
    // Made as a second record of slot 5 and then turned into slot 6 by the lines below. The slot
    // number in its context must change as well, because it goes into every frame.
    make_element(&other, 0, nullptr);
    element *o = &other.me;
    o->id = 6;
    o->main_devid = o->xfer_devid = sim_slot_controller(6);
    get_rm(o)[RM_SLOT_NUMBER] = 6;
    snprintf(o->loc.text, sizeof o->loc.text, "1.6");
    uint8_t buf[54];
    ASSERT_EQ(rm_get_message(e, RM_CMD_GET_GEN_STATUS, -1, buf, 54), 0);
    EXPECT_EQ(buf[4], 5);  // the MAC carries the slot
    // The windows have the same addresses on every module, so one must be taken off the backplane
    // before the other is put on.
    ASSERT_EQ(rm_elements::select(e, 0), 0);
    ASSERT_EQ(rm_elements::select(o, 1), 0);
    ASSERT_EQ(rm_get_message(o, RM_CMD_GET_GEN_STATUS, -1, buf, 54), 0);
    EXPECT_EQ(buf[4], 6);
    // One frame each shows that neither module heard the request meant for the other.
    EXPECT_EQ(m6->frames.size(), 1u);
    EXPECT_EQ(m->frames.size(), 1u);
    // Both selected: the windows collide and nothing gets through.
    ASSERT_EQ(rm_elements::select(e, 1), 0);
    // The get that follows uses up its whole budget, so it runs on the manual clock.
    testclock::manual clock;
    EXPECT_EQ(rm_get_message(e, RM_CMD_GET_GEN_STATUS, -1, buf, 54), 1);
    // TearDown frees only the fixture's own two contexts.
    freeRegs(o->pmem);
}

// ---- through simchassis ------------------------------------------------------------------

// 127.B.C.D from the pid: the bridge port is fixed, so runs keep apart by address.
uint32_t rmt_ip(void)
{
    // The low 22 bits of the pid are used. B runs from 129 to 192; pid 70000 gives B = 130, C = 17
    // and D = 112.
    uint32_t p = static_cast<uint32_t>(getpid());
    return 127u << 24 | (129 + ((p >> 16) & 63)) << 16 | ((p >> 8) & 255) << 8 | (p & 255);
}

// Not built on the kit fixture: the model lives in the simchassis process here, so this test sets
// up and closes the I2C layer itself.
class RmThroughSimchassis : public ::testing::Test {};

TEST_F(RmThroughSimchassis, TheSameExchangeRunsOverTheBridgeAndShowsInTheLog)
{
    std::string dir = testing::TempDir() + "rm-sim-" + std::to_string(getpid()) + "-XXXXXX";
    // mkdtemp replaces the six X characters in place, so dir holds the real name afterwards.
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    char ip[16];
    uint32_t a = rmt_ip();
    snprintf(ip, sizeof ip, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
    std::string ctl = dir + "/ctl";
    {
        child_process server({"--listen", ip, "--control", ctl, RM_CHASSIS_FILE}, SIMCHASSIS_PATH, SIMCHASSIS_EMULATOR);
        // Waits until the server is listening; probing the bridge earlier would find nobody there.
        ASSERT_TRUE(server.wait_for("serving")) << server.out_text << server.err_text;
        // Must be set before the probe, and must name the same address the server was started
        // with.
        setenv("IBRIDGE_HOST", ip, 1);
        const i2c_driver *list[] = {&i2c_bridge_driver, &i2c_stub_driver, nullptr};
        ASSERT_EQ(i2c_probe(list), 0);
        con_init();
        mark_poller_thread(true);
        rm_transport = {};
        slot_driver driver = dummy_slot_driver;
        driver.rm_family = &rmt_family;
        module_row row{};
        row.driver = &driver;
        slot rec{};
        element *x = &rec.me;
        x->type = ELEMENT_SLOT;
        x->parent = x;
        x->id = RMT_SLOT;
        x->main_devid = x->xfer_devid = RMT_CONTROLLER;
        x->i2c_channel = static_cast<int32_t>(TARGET_BACKPLANE);
        x->opslo = &asbt_opslo;
        x->ops = &rmt_ops;
        snprintf(x->loc.text, sizeof x->loc.text, "1.5");
        x->pmem = reallocRegs(nullptr, rm_context_size(RMT_PORTS), 8);
        x->flags = ELEM_PRESENT | ELEM_STATE_IN_PMEM;
        rec.row = &row;
        uint8_t *rmb = get_rm(x);
        rmb[RM_SLOT_NUMBER] = RMT_SLOT;
        // The handshake and checksum are switched on by hand because no greet is exchanged. The
        // get below then goes through the register over the bridge as well.
        rm_set_features(rmb, RM_FEAT_HS | RM_FEAT_CKSUM, true);
        ASSERT_EQ(con_open(x, CON_ID_REGS), 0);
        uint8_t buf[54] = {};
        EXPECT_EQ(rm_get_message(x, RM_CMD_GET_GEN_STATUS, -1, buf, 54), 0);
        // Byte 4 is the slot number within the MAC, which shows that the answer came from the
        // module in slot 5.
        EXPECT_EQ(bytes(buf, buf + 7), (bytes{19, 0x00, 0x60, 0xAB, 5, 0, 1}));
        EXPECT_EQ(buf[13], 2);
        // The context, the connections and the I2C layer are closed while the server still runs,
        // in the same order as rm_elements::release.
        freeRegs(x->pmem);
        con_init();
        mark_poller_thread(false);
        i2c_fini();
        sim_drop_bus_sems();
        unsetenv("IBRIDGE_HOST");

        // The log is held by the server, so it has to be asked for before the server is stopped.
        child_process log({"--control", ctl, "log"}, SIMCHASSIS_CTL_PATH, SIMCHASSIS_EMULATOR);
        EXPECT_EQ(log.finish(), 0) << log.err_text;
        // The first request of a fresh context has seq 1: 01+0C+05+02+01 = 15, so the checksum is
        // EA.
        EXPECT_NE(log.out_text.find(R"("bytes":"01 0C 05 02 01 EA")"), std::string::npos) << log.out_text;
        EXPECT_NE(log.out_text.find(R"("device":"request")"), std::string::npos);
        EXPECT_NE(log.out_text.find(R"("device":"reply")"), std::string::npos);
        kill(server.pid, SIGTERM);
        // The server is expected to end on SIGTERM with exit status 0, not to die of the signal.
        EXPECT_EQ(server.finish(), 0) << server.err_text;
    }
    // rmdir only removes an empty directory, so this comes after the block in which the server has
    // ended.
    rmdir(dir.c_str());
}

}  // namespace
