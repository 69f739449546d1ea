// The greet of remote-managed modules: the options a reply sets and clears,
// the boot text, replies that lie about their lengths, and the greet and
// slot-number frames against the "rm" model.
#include "sbtd/slots/rm/rm.h"

#include "libhearth/clock.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/ops.h"
#include "simhw/modules/rm.h"
#include "simhw/slots.h"
#include "sbtd/slots/rm/tests/rm_board.h"
#include "sbtd/slots/rm/tests/rm_elements.h"
#include "kit_fixture.h"
#include "testclock.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <syslog.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The JSON in start() and the expected log texts spell this slot out as 5, as do the expected
// request frames in their third byte, so a change here has to be made there too.
constexpr int32_t GREET_SLOT = 5;
constexpr int GREET_PORTS = 2;

using greet_bytes = std::vector<uint8_t>;

const ElementOps &greet_ops = rm_elements::ops;

// Only the handshake hook is filled in; the value-initialised rest stays null. The second hook set
// below lacks this one too, so the two families differ in nothing but the handshake.
const RmHooks greet_hooks = [] {
    RmHooks h{};
    h.handshake = rm_slot_handshake;
    return h;
}();
const RmHooks greet_hooks_without_hs{};
const RmFamily greet_family = {&greet_hooks, nullptr};
const RmFamily greet_family_without_hs = {&greet_hooks_without_hs, nullptr};

// A reply as rm_xchg_message hands it over: len, then the options.
greet_bytes greet_reply(greet_bytes options)
{
    // The length byte counts itself, so {1, 1, 7} becomes {4, 1, 1, 7}. The size is taken before
    // the insert, and the cast limits a list to 254 bytes.
    options.insert(options.begin(), static_cast<uint8_t>(options.size() + 1));
    return options;
}

// Builds the type byte, n and n data bytes. The resize zero-fills the data, which is what
// terminates the text copied without its own zero. Text is placed only at the full length
// RM_BOOT_INFO_LEN; for other lengths the argument is ignored.
greet_bytes boot_info(uint8_t n, const char *text = "")
{
    greet_bytes v = {RM_GREET_BOOT_INFO, n};
    v.resize(2u + n);
    if (n == RM_BOOT_INFO_LEN)
        memcpy(v.data() + 2 + RM_BOOT_INFO_TEXT_AT, text, strlen(text));
    return v;
}

// The model in slot 5 and a local slot element with its remote peer's, each
// with a context as the plug-in leaves it (greet pending).
class RmGreet : public KitTest {
protected:
    rm_board::scope board;
    slot local{}, remote{};
    slot_driver driver{};
    module_row row{};
    sim_rm_block *m = nullptr;
    element *e = &local.me;
    element *r = &remote.me;

    // A model without the handshake goes with a driver without the hook.
    void start(const std::string &params = "", const RmFamily *family = nullptr)
    {
        // The family is picked by a plain substring search, so params must spell "handshake": 0
        // with exactly one space after the colon. Any other spelling selects the family with the
        // hook.
        if (!family)
            family = params.find(R"("handshake": 0)") != std::string::npos ? &greet_family_without_hs : &greet_family;
        // params is spliced in right after the model's name, so a non-empty value has to begin
        // with a comma.
        build_kit(R"({"chassis": {"kind": "sbt", "board_id": 2, "revision": 1, "slots": 8}, "management_slot": 1,
                      "slots": [{"slot": 1, "board_id": 457, "revision": 1},
                                {"slot": 5, "board_id": 370, "model": {"name": "rm")" +
                  params + "}}]}");
        // A fatal assertion inside build_kit returns only from build_kit, so it must be looked up
        // here before the kit is used.
        ASSERT_FALSE(HasFatalFailure());
        const i2c_driver *list[] = {&i2c_sim_driver, &i2c_stub_driver, nullptr};
        ASSERT_EQ(i2c_probe(list), 0);
        probed = true;
        m = sim_rm_of(GREET_SLOT);
        ASSERT_NE(m, nullptr);
        con_init();
        mark_poller_thread(true);
        // The transport state is global and outlives a kit, so it is reset before the elements are
        // made.
        rm_transport = {};
        // The driver is a copy owned by the fixture, so setting the family does not alter the
        // shared dummy_slot_driver.
        driver = dummy_slot_driver;
        driver.rm_family = family;
        row.name = "RMGREET";
        row.idc = 375;
        row.driver = &driver;
        row.ports = GREET_PORTS;
        // The local element comes first because the remote one is given it as its parent.
        make(&local, 0, nullptr);
        make(&remote, 1, e);
        ASSERT_EQ(con_open(e, CON_ID_REGS), 0);
        // Set-up messages are dropped so that a test sees only what it caused itself.
        testlog::clear();
    }

    void make(slot *rec, int32_t is_remote, element *remote_parent)
    {
        rm_elements::make(rec, is_remote, remote_parent,
                          {GREET_SLOT, sim_slot_controller(GREET_SLOT), &greet_ops, GREET_PORTS, &row});
        rm_set_features(get_rm(&rec->me), RM_FEAT_GREET_PENDING, true);
    }

    void TearDown() override
    {
        rm_elements::release(e, r, probed);
        // Tests that call start() twice run TearDown() themselves in between, and the framework
        // runs it once more at the end. Clearing the flag makes that later call pass false to
        // release().
        probed = false;
        KitTest::TearDown();
    }

    uint8_t *rm(element *x) { return get_rm(x); }
    uint16_t features(element *x) { return rm_features(rm(x)); }
    void set_features(element *x, uint16_t bits)
    {
        // Clearing all sixteen bits first makes this an exact assignment; setting alone would
        // leave earlier bits standing.
        rm_set_features(rm(x), 0xFFFF, false);
        rm_set_features(rm(x), bits, true);
    }
    // The string ends at the first zero byte, so a completely filled text field has to be followed
    // by a zero.
    std::string boot_text(element *x) { return reinterpret_cast<const char *>(rm(x) + RM_BOOT_TEXT); }

    // Gives the slot's logged request frames in log order, so an index in a test is the position
    // of the frame since the log was last empty.
    std::vector<greet_bytes> requests(void)
    {
        std::vector<greet_bytes> out;
        for (const sim_log_entry &x : sim_log())
            if (x.slot == static_cast<uint32_t>(GREET_SLOT) && x.device == "request")
                out.push_back(x.bytes);
        return out;
    }
    int hs_accesses(void)
    {
        int n = 0;
        // Each comparison adds 0 or 1, so this counts the controller entries at the handshake
        // offset, whatever kind of access they record.
        for (const sim_log_entry &x : sim_log())
            n += x.slot == static_cast<uint32_t>(GREET_SLOT) && x.device == "controller" &&
                 x.offset == SIM_RM_HANDSHAKE;
        return n;
    }

private:
    bool probed = false;
};

// ---- the reply's options ---------------------------------------------------------------

struct greet_case {
    const char *name;
    bool remote;
    uint16_t before;
    greet_bytes options;
    uint16_t after;
    const char *text;  // logged at level 7, or none
};

TEST_F(RmGreet, EachOptionOfAReplySetsOrClearsItsFeature)
{
    start(R"(, "handshake": 0)");
    // A feature's bit is not its option number: 2 stands for 0x20, 3 for 0x40 and 7 for 0x02. DONT
    // 2 on 0x60 therefore leaves 0x40. Option 7 takes two mentions in a local reply but one in a
    // remote reply. In the last row the first option sets 0x20, then an option claims nine bytes
    // with one left and is dropped.
    const greet_case cases[] = {
        {"WILL 2-6", false, 0, {1, 5, 2, 3, 4, 5, 6}, 0x7C, "rm_process_greet_msg(1.5) WILL Ensk Stage 2 features active\n"},
        {"WILL 1 only logs", false, 0, {1, 1, 1}, 0, "rm_process_greet_msg(1.5) WILL StatResp feature active\n"},
        {"WILL 7 once, local", false, 0, {1, 1, 7}, 0, nullptr},
        {"WILL 7 twice, local", false, 0, {1, 1, 7, 1, 1, 7}, 0x02,
         "rm_process_greet_msg(1.5) WILL Stats Timestamp feature active\n"},
        {"WILL 7 once, remote", true, 0, {1, 1, 7}, 0x02,
         "rm_process_greet_msg(2.5) WILL Stats Timestamp feature active\n"},
        {"WILL 7 twice, remote", true, 0, {1, 2, 7, 7}, 0x02, nullptr},
        {"WONT 2", false, 0x60, {2, 1, 2}, 0x40, "rm_process_greet_msg(1.5) WONT send cksum on status and response\n"},
        {"WONT 1 only logs", false, 0x60, {2, 1, 1}, 0x60, "rm_process_greet_msg(1.5) WONT use legacy status/response\n"},
        {"DONT 2", false, 0x60, {4, 1, 2}, 0x40, "rm_process_greet_msg(1.5) DONT send cksum on status and response\n"},
        {"DONT 3", false, 0x60, {4, 1, 3}, 0x20, "rm_process_greet_msg(1.5) DONT use handshake\n"},
        {"DO only logs", false, 0, {3, 3, 1, 2, 3}, 0, "rm_process_greet_msg(1.5) DO use handshake\n"},
        {"other types are skipped by their n", false, 0, {9, 2, 1, 2, 1, 1, 2}, 0x20, nullptr},
        {"no options", false, 0x24, {}, 0x24, nullptr},
        {"n past the reply ends the walk", false, 0, {1, 1, 2, 1, 9, 3}, 0x20, nullptr},
    };
    for (const greet_case &c : cases) {
        SCOPED_TRACE(c.name);
        element *x = c.remote ? r : e;
        // The rows share two elements, so each one starts from its own exact feature word.
        set_features(x, c.before);
        testlog::clear();
        greet_bytes reply = greet_reply(c.options);
        rm_process_greet_msg(x, reply.data(), static_cast<int>(reply.size()));
        EXPECT_EQ(features(x), c.after);
        EXPECT_TRUE(testlog::contains("rm_process_greet_msg ...\n"));
        // A null text means the row checks no particular message, not that nothing is logged.
        if (c.text) {
            EXPECT_EQ(testlog::count(c.text), 1);
        }
    }
}

TEST_F(RmGreet, TheBootInformationSetsTheTextByItsLength)
{
    start(R"(, "handshake": 0)");
    // The order of the rows matters: "keeps it" and "is not taken" are proved by the text an
    // earlier row stored.
    const struct {
        const char *name;
        greet_bytes option;
        const char *text;
    } cases[] = {
        {"n = 76 stores the text", boot_info(76, "BOOT 2.10"), "BOOT 2.10"},
        {"n = 44 keeps it", boot_info(44), "BOOT 2.10"},
        {"n = 60 is an old boot", boot_info(60), " old boot"},
        {"n = 76 again", boot_info(76, "BOOT 3"), "BOOT 3"},
        {"n = 76 running past the reply is not taken", {16, 76, 'X', 'Y'}, "BOOT 3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        greet_bytes reply = greet_reply(c.option);
        rm_process_greet_msg(e, reply.data(), static_cast<int>(reply.size()));
        EXPECT_EQ(boot_text(e), c.text);
    }
    // Thirty-two text bytes without a zero still end at the field.
    greet_bytes full = boot_info(76);
    memset(full.data() + 2 + RM_BOOT_INFO_TEXT_AT, 'A', 32);
    greet_bytes reply = greet_reply(full);
    rm_process_greet_msg(e, reply.data(), static_cast<int>(reply.size()));
    EXPECT_EQ(boot_text(e), std::string(32, 'A'));
}

TEST_F(RmGreet, AnOptionLongerThanTheReplyIsNeverReadPast)
{
    start(R"(, "handshake": 0)");
    // Twelve bytes, exactly, on the heap: an over-read is a sanitizer finding.
    const uint8_t bytes12[] = {12, 1, 1, 2, 16, 200, 0, 0, 0, 0, 0, 0};
    std::unique_ptr<uint8_t[]> reply(new uint8_t[sizeof bytes12]);
    memcpy(reply.get(), bytes12, sizeof bytes12);
    set_features(e, 0);
    // Five bytes, so the terminating zero is copied as well.
    memcpy(rm(e) + RM_BOOT_TEXT, "KEPT", 5);
    // The walk takes 1, 1, 2 and sets the checksum bit. The next option claims 200 bytes while six
    // remain, so it must leave the text alone.
    rm_process_greet_msg(e, reply.get(), sizeof bytes12);
    EXPECT_EQ(features(e), RM_FEAT_CKSUM);
    EXPECT_EQ(boot_text(e), "KEPT");
    // A len byte beyond what was copied is cut to the copy.
    const uint8_t lying[] = {200, 1, 1, 5, 1, 9};
    std::unique_ptr<uint8_t[]> cut(new uint8_t[sizeof lying]);
    memcpy(cut.get(), lying, sizeof lying);
    // The size passed is 6, not the 200 in the first byte. WILL 5 fits and adds its bit; the
    // following option claims nine bytes with none left. The checksum bit is still there from the
    // previous reply.
    rm_process_greet_msg(e, cut.get(), sizeof lying);
    EXPECT_EQ(features(e), RM_FEAT_CKSUM | RM_FEAT_USER_OAM);
}

// ---- greet and slot number on the wire ----------------------------------------------------

TEST_F(RmGreet, TheGreetRequestIsTenBytesWithOrWithoutTheTimeStamp)
{
    start(R"(, "handshake": 0)");
    ASSERT_EQ(rm_send_greet_message(e), 0);
    set_features(e, RM_FEAT_NO_TIMESTAMP);
    ASSERT_EQ(rm_send_greet_message(e), 0);
    std::vector<greet_bytes> sent = requests();
    ASSERT_EQ(sent.size(), 2u);
    // The last byte is the complement of the sum of those before it: they add up to 68 (0x44),
    // giving 0xBB. Without the time stamp the DO count drops from 4 to 3, but the 7 stays in the
    // frame as an uncounted byte, so the length is still 11. The leading byte rises by one as the
    // count falls by one, hence the same checksum.
    EXPECT_EQ(sent[0], (greet_bytes{1, 23, 5, 11, 1, 2, 2, 3, 3, 4, 1, 2, 3, 7, 0xBB}));
    EXPECT_EQ(sent[1], (greet_bytes{2, 23, 5, 11, 1, 2, 2, 3, 3, 3, 1, 2, 3, 7, 0xBB}));
    // The model's reply: WILL {checksum}, its boot text; the slot number is known.
    EXPECT_EQ(features(e), RM_FEAT_NO_TIMESTAMP | RM_FEAT_CKSUM | RM_FEAT_SLOT_KNOWN);
    EXPECT_EQ(boot_text(e), "SIM-RM BOOT 1.00");
    // A reply without options changes nothing but the slot number's bit.
    set_features(e, RM_FEAT_GREET_PENDING | RM_FEAT_USER_OAM);
    m->greet_options.clear();
    ASSERT_EQ(rm_send_greet_message(e), 0);
    // Sending a greet does not itself clear the pending bit; that is left to RmCheckSlotNumberSet.
    EXPECT_EQ(features(e), RM_FEAT_GREET_PENDING | RM_FEAT_USER_OAM | RM_FEAT_SLOT_KNOWN);
    EXPECT_EQ(boot_text(e), "SIM-RM BOOT 1.00");
}

TEST_F(RmGreet, AGreetNackedByTheModuleSendsTheSlotNumberNext)
{
    for (bool general : {false, true}) {
        SCOPED_TRACE(general ? "general NACK" : "NACK");
        start(R"(, "handshake": 0)");
        m->fault_greet_nack(general ? 125 : 0x77, general, 1);
        // One call does one step: this one spends the greet and returns 0, the next sends the slot
        // number and returns 1.
        EXPECT_EQ(RmCheckSlotNumberSet(e), 0);
        EXPECT_EQ(features(e), 0) << "greet pending cleared, slot number unknown";
        EXPECT_EQ(RmCheckSlotNumberSet(e), 1);
        std::vector<greet_bytes> sent = requests();
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[1], (greet_bytes{0x02, 0x16, 0x05, 0x02, 0x05, 0xDB, 0x00}));
        EXPECT_EQ(m->recorded_slot, GREET_SLOT);
        EXPECT_EQ(features(e), RM_FEAT_SLOT_KNOWN);
        // Known: nothing more is sent, and a remote element never asks.
        EXPECT_EQ(RmCheckSlotNumberSet(e), 1);
        EXPECT_EQ(RmCheckSlotNumberSet(r), 1);
        EXPECT_EQ(requests().size(), 2u);
        // The second round builds a new kit, so the first must be taken down here.
        TearDown();
    }
}

TEST_F(RmGreet, TheGreetUsesTheHandshakeRegisterOnlyWithAHook)
{
    start();
    // Hook installed, feature clear: the greet goes through register 250,
    // and the module's WILL 3 keeps it on.
    sim_log_clear();
    ASSERT_EQ(rm_send_greet_message(e), 0);
    EXPECT_GT(hs_accesses(), 0);
    EXPECT_EQ(features(e), RM_FEAT_GREET_PENDING | RM_FEAT_CKSUM | RM_FEAT_HS | RM_FEAT_SLOT_KNOWN);
    // A greet that gets no answer leaves the handshake off.
    set_features(e, 0);
    m->fault_silent(1);
    {
        // The manual clock is confined to the one call that gets no answer.
        testclock::manual clock;
        EXPECT_EQ(rm_send_greet_message(e), -1);
    }
    EXPECT_EQ(features(e), 0);
    TearDown();

    start(R"(, "handshake": 0)", &greet_family_without_hs);
    sim_log_clear();
    ASSERT_EQ(rm_send_greet_message(e), 0);
    EXPECT_EQ(hs_accesses(), 0);
}

TEST_F(RmGreet, AHandshakeRefusedOnceStaysOffUntilTheNextPlugIn)
{
    start();
    m->greet_options = sim_rm_block::greet_list(RM_GREET_WONT, {3});
    ASSERT_EQ(rm_send_greet_message(e), 0);
    EXPECT_FALSE(rm_has_feature(rm(e), RM_FEAT_HS));
    EXPECT_TRUE(testlog::contains("rm_process_greet_msg(1.5) WONT use handshake\n"));
    // The module offers it again: the bit is set, the hook stays away.
    m->handshake = false;
    m->greet_options = sim_rm_block::greet_list(RM_GREET_WILL, {3});
    sim_log_clear();
    ASSERT_EQ(rm_send_greet_message(e), 0);
    // The bit alone does not decide: it is set again, yet neither this greet nor the status
    // request below touches the register, so the earlier refusal must be remembered apart from the
    // bit.
    EXPECT_TRUE(rm_has_feature(rm(e), RM_FEAT_HS));
    uint8_t buf[RM_GEN_STATUS_SIZE];
    ASSERT_EQ(rm_get_message(e, RM_CMD_GET_GEN_STATUS, -1, buf, sizeof buf), 0);
    EXPECT_EQ(hs_accesses(), 0);
}

TEST_F(RmGreet, TheRemoteGreetTakesThePeersListIntoTheRemoteBlock)
{
    start(R"(, "handshake": 0, "trunk": 1)");
    m->peer_greet_options = sim_rm_block::greet_list(RM_GREET_WILL, {2, 4, 7});
    ASSERT_EQ(rm_send_remote_greet_message(r), 0);
    std::vector<greet_bytes> sent = requests();
    ASSERT_EQ(sent.size(), 1u);
    // A remote greet carries no options: the length is 1 and the checksum is the complement of 31,
    // 0xE0.
    EXPECT_EQ(sent[0], (greet_bytes{1, 24, 5, 1, 0xE0}));
    // A single 7 is enough on the remote side. Unlike a local greet, this one does not set the
    // slot-known bit.
    EXPECT_EQ(features(r), RM_FEAT_GREET_PENDING | RM_FEAT_CKSUM | RM_FEAT_STAGE2 | RM_FEAT_STATS_TS);
    EXPECT_EQ(features(e), RM_FEAT_GREET_PENDING) << "the local block is untouched";
    m->set_trunk(false);
    EXPECT_EQ(rm_send_remote_greet_message(r), -1);
}

}  // namespace
