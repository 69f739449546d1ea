// The 10G demarcation module's driver in process against its model: the
// module in slot 5 of a 16-slot sbt chassis, its twins in slots 4 and 3.
#include "libhearth/byteorder.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/element.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/poller.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/csl/codes.h"
#include "sbtd/csl/csl.h"
#include "sbtd/csl/metamib.h"
#include "sbtd/csl/tests/events/ring_helpers.h"
#include "sbtd/firmware/loader.h"
#include "sbtd/ports/sfp_gbic.h"
#include "sbtd/slots/rm/vlan_list.h"
#include "sbtd/slots/tests/module_kit.h"
#include "sbtd/slots/vkr/vkr_common.h"
#include "sbtd/slots/vkr/vkr_state.h"
#include "sbtd/slots/vkr/vx520_nkr.h"
#include "simhw/modules/vx520_nkr.h"
#include "simhw/slots.h"
#include "kit_fixture.h"
#include "testclock.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The module takes three slots: its main element sits in slot 5 and its twins in the two slots
// below it.
constexpr int32_t NK_SLOT = 5, NK_TWIN1 = 4, NK_TWIN2 = 3;
// Chassis 1, slot 5 as the module counts it: 1 * 100000 + 5 * 1000. Module port n is this value
// plus n, so the first SFP port, which is module port 3, has index 105003.
constexpr uint32_t NK_INDEX = 105000;
// These are compared with the `select` field of the transactions the model records, to tell reads
// from commits.
constexpr uint32_t NK_SEL_GET_ADMIN = 1, NK_SEL_SET_COMMIT = 9;
constexpr uint32_t NK_TAG_LOOPBACK_TIMEOUT = 196;

// Fixture for one module and its model. `start()` fills `s`, `card` and `m`; until then they are
// null, so the helpers that use `s` or `m` may be called only after it. The tests work from both
// ends: they write the driver's cached record through `st()`, `admin()` and `oper()` as if the
// module had reported a value, and read what the driver sent from `m->requests`.
class Nkr10g : public KitTest {
protected:
    element *s = nullptr;
    sim_vx520_nkr_card *card = nullptr;
    sim_vkr_module *m = nullptr;
    // Place in the event ring when `start()` ran. `events()` counts only what came after it, so
    // its counts add up over a whole test.
    double cookie = 0;

    // The module in slot 5 with the model's parameters, polled once.
    void start(const std::string &params = "", bool expect_plugged = true)
    {
        // `params` is pasted in right after the model's name, inside the same JSON object, so it
        // must be empty or begin with a comma, as in `, "mode": 2`.
        build_kit(R"({"chassis": {"kind": "sbt", "board_id": 1, "revision": 1, "slots": 16},
                      "management_slot": 1,
                      "slots": [{"slot": 1, "board_id": 457, "revision": 1},
                                {"slot": 5, "board_id": 626, "revision": 1, "model": {"name": "vx520_nkr")" +
                  params + "}}]}");
        // A failed ASSERT in a helper leaves only that helper, so each caller has to ask for it
        // before it goes on.
        if (HasFatalFailure())
            return;
        card = sim_vx520_nkr_of_slot(NK_SLOT);
        ASSERT_NE(card, nullptr);
        // A borrowed pointer: the card keeps the ownership, so `m` is dead as soon as the card
        // goes.
        m = card->vkr.get();
        // Log and ring position are taken before the daemon starts, so that the lines and events
        // of the plug-in itself are there for the tests to find.
        testlog::clear();
        cookie = ringtest::current();
        testlog::set_echo(getenv("NK_ECHO") != nullptr);
        start_daemon(false);
        if (HasFatalFailure())
            return;
        s = slot_at(NK_SLOT);
        // A test whose module is meant to stay out passes false; `s` may then be null and must be
        // checked before use.
        if (expect_plugged) {
            ASSERT_NE(s, nullptr);
            ASSERT_TRUE(s->flags & ELEM_PLUGGED_IN);
        }
    }

    void TearDown() override
    {
        // Remote units go before the tree.
        if (m && poller_tree && poller_tree->root) {
            // The channel state of every module port, 1 to 10, is set to 1 in the model and
            // reported, and three passes give the driver time to act on it while the tree still
            // stands. A test that pulled the module, or whose module never came up, sets `m` to
            // null and so skips this.
            for (uint32_t p = 1; p <= 10; p++) {
                m->set(SIM_NKR_OID_CHNL_STATE, NK_INDEX + p, 1);
                m->report({{SIM_NKR_OID_CHNL_STATE, NK_INDEX + p}});
            }
            for (int i = 0; i < 3; i++)
                poll_system();
        }
        m = nullptr;
        KitTest::TearDown();
    }

    element *twin(int32_t slot) { return slot_at(slot); }
    // Trunks, 1 and 2, are children of the main element. The result is null when the element has
    // no children map.
    element *port(int32_t n) { return s->children_map ? s->children_map[n] : nullptr; }
    // `n` counts from 1 on twin 2, not on the module: `sfp(1)` is module port 3 and `sfp(8)` is
    // module port 10.
    element *sfp(int32_t n)
    {
        element *t = twin(NK_TWIN2);
        return t && t->children_map ? t->children_map[n] : nullptr;
    }
    // The record is shared by the main element and both twins, so a byte written here is seen
    // through all three.
    uint8_t *st() { return s->pmem->bank; }
    // `p` is the module's port number, 1 to 10. For an SFP port add 2 to its own number: the
    // values of `sfp(2)` are in `admin(4)`.
    uint8_t *admin(uint32_t p) { return st() + vkr_port_admin_at(p); }
    uint8_t *oper(uint32_t p) { return st() + vkr_port_oper_at(p); }
    const SlotOps *slot_ops(element *e) { return to_slot(e)->slot_ops; }
    const PortOps *ops(element *p) { return to_port(p)->port_ops; }

    // The SetCommit transactions the model took since `from`.
    std::vector<sim_vkr_transaction> commits(size_t from)
    {
        std::vector<sim_vkr_transaction> out;
        // Callers take `m->requests.size()` just before the action under test and pass it as
        // `from`, which keeps earlier commits out of the result.
        for (size_t i = from; i < m->requests.size(); i++)
            if (m->requests[i].select == NK_SEL_SET_COMMIT)
                out.push_back(m->requests[i]);
        return out;
    }

    // The transactions of a select, but the mark check's own question
    // (a GetAdmin of CardNmConfigured alone), which every pass asks.
    size_t count_select(uint32_t select)
    {
        size_t n = 0;
        // The comparison adds 0 or 1. A question that asks for this object together with others
        // still counts.
        for (const sim_vkr_transaction &t : m->requests)
            n += t.select == select && !(t.objects.size() == 1 && t.objects[0].id == 0x01002713);
        return n;
    }

    // A setter's answer off the poller thread (refusal texts are written).
    template <class F>
    int off_poller(F f)
    {
        // The mark is taken off only around the call and set again before returning, since the
        // rest of the test calls the driver as the poller does.
        mark_poller_thread(false);
        int rc = f();
        mark_poller_thread(true);
        return rc;
    }

    int events(const std::string &text) { return ringtest::count_after(cookie, text); }

    void set_mode(uint8_t mode)
    {
        // The mode is held twice, as the DIP byte and as a 32-bit word, and both are written so
        // that they agree whichever one a rule reads. Only the driver's record changes; the model
        // keeps the mode it was started with.
        st()[VKR_SO_DIP] = mode;
        put_be32(st() + VKR_ST_MODULE_MODE, mode);
    }

    int set_vid_list(element *p, const std::string &text, int op)
    {
        // The length comes from the string and not from a terminator, so a text with a zero byte
        // inside reaches the setter whole.
        return off_poller(
            [&] { return ops(p)->setVidList(p, text.c_str(), static_cast<int32_t>(text.size()), op); });
    }
};

// ---- plug-in ---------------------------------------------------------------------------------------

TEST_F(Nkr10g, PlugInMakesBothTwinsAndReadsTheModuleTwice)
{
    start(R"(, "mode": 2)");
    element *t1 = twin(NK_TWIN1), *t2 = twin(NK_TWIN2);
    ASSERT_NE(t1, nullptr);
    ASSERT_NE(t2, nullptr);
    // The twin's number times 100000 is added to the board id: 1 * 100000 + 626 and 2 * 100000 +
    // 626. `module_type` below is the same 626 for all three.
    EXPECT_EQ(element_idc(t1), 100626);
    EXPECT_EQ(element_idc(t2), 200626);
    EXPECT_EQ(to_slot(t1)->module_type, 626);
    EXPECT_EQ(to_slot(t2)->module_type, 626);
    EXPECT_EQ(to_slot(s)->portmap_variant, 3);
    EXPECT_EQ(to_slot(t1)->portmap_variant, 2);
    EXPECT_EQ(to_slot(s)->module_slot, 3);
    EXPECT_EQ(to_slot(t1)->module_slot, 2);
    EXPECT_EQ(t1->pmem, s->pmem) << "the twins read the module's record";
    EXPECT_EQ(t2->pmem, s->pmem);
    EXPECT_EQ(st()[VKR_ST_PORT_COUNT], 10);
    EXPECT_EQ(st()[VKR_ST_DNLD + VKR_DL_STATE], VKR_DNLD_IDLE);
    EXPECT_EQ(get_be32(st() + VKR_ST_MODULE_MODE), 2u);
    // The log names two reads, GetAdmin and GetAdmin2, but apart from the mark check a single
    // transaction with select 1 is recorded.
    EXPECT_EQ(count_select(NK_SEL_GET_ADMIN), 1u);
    for (const char *line : {"nkr_slot_plugin(1.5): GetAdmin msg sent\n", "nkr_slot_plugin(1.5): GetAdmin2 ...\n",
                             "nkr_slot_plugin(1.5): GetAdmin response received\n"})
        EXPECT_TRUE(testlog::contains(line)) << line;
    EXPECT_FALSE(testlog::contains("timeout waiting for select=1\n")) << "the second part came";

    // Ports 1-2 of the main element are the trunks, twin 2's eight the SFP ports.
    for (int32_t p = 1; p <= 2; p++) {
        ASSERT_NE(port(p), nullptr) << p;
        EXPECT_EQ(sg_port_code(port(p)), 197);
    }
    for (int32_t n = 1; n <= 8; n++) {
        ASSERT_NE(sfp(n), nullptr) << n;
        EXPECT_EQ(sg_port_code(sfp(n)), 125);
    }
    // Twin 1 carries no port 1. A missing children map counts as the same answer.
    EXPECT_EQ(t1->children_map ? t1->children_map[1] : nullptr, nullptr);
    EXPECT_EQ(s->dip_count, 16);
    EXPECT_EQ(t2->dip_count, 16);
    // Rows count from 0 and the printed switch names from 1, so row 7 is function8.
    EXPECT_STREQ(t2->dip_rows[7].silkscreen, "function8");
    // Starts at a value other than the expected one, so a getter that returns 0 without writing is
    // noticed.
    uint32_t mode = 9;
    // Asked of twin 2, but answered from the shared record, where the module's mode 2 was stored
    // at plug-in.
    EXPECT_EQ(bitGet(t2, SLOT_MODE, 0, &mode, GET_OP_JUMPER), 0);
    EXPECT_EQ(mode, 2u);
}

TEST_F(Nkr10g, SfpPortsAreNumberedFromTheMainSlot)
{
    start();
    ASSERT_NE(sfp(1), nullptr);
    // The twin sits in slot 3, yet its ports are numbered as the module does it: the two trunks
    // come first, so SFP port 1 is 1 + 2 = 3, and the index is built on slot 5, giving 105003 and
    // not 103001.
    EXPECT_EQ(vkr_port_number(sfp(1)), 3u);
    EXPECT_EQ(vkr_port_index(sfp(1)), 105003u);
    EXPECT_EQ(vkr_port_number(sfp(8)), 10u);
    EXPECT_EQ(vkr_port_index(sfp(8)), 105010u);
    EXPECT_EQ(vkr_port_number(port(2)), 2u);
    EXPECT_EQ(vkr_port_index(port(2)), 105002u);
    EXPECT_EQ(vkr_slot_index(s), NK_INDEX);
    // The module's report of SFP port 1 lands in module port 3's block.
    EXPECT_EQ(oper(3)[VKR_PO_ENABLE], 3);
    // Only the first seven characters are compared, up to and with the blank after the port
    // number.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(oper(3) + VKR_PO_PART_NAME)).substr(0, 7), "PLUG-3 ");
}

TEST_F(Nkr10g, TheSeedMarksWhatTheModuleDoesNotReport)
{
    start();
    // Reported by the model: the VLAN forwarding values and the preferred port.
    EXPECT_EQ(admin(3)[VKR_PA_VF_VID_LIST], 0);
    // In these enumerated values 1 means that the module did not report the value, so 2 here shows
    // that the model's report replaced the seed.
    EXPECT_EQ(get_be32(admin(3) + VKR_PA_VF_EGRESS_ACTION), 2u);
    // Not reported: the remote loopback's last seen value stays 1.
    EXPECT_EQ(get_be32(oper(1) + VKR_PO_LAST_REMOTE_LPBK), 1u);
    // The remote units' records until the module names them.
    const struct {
        // Module port the unit hangs on; the unit's own number is `p` - 2. Port 3 gives unit 1,
        // with an address ending in 1 and interface index 100000 + 1 * 1000; port 10 gives unit 8
        // and 108000.
        uint32_t p;
        const char *ip;
        uint32_t if_index;
    } units[] = {{3, "192.0.2.1", 101000}, {10, "192.0.2.8", 108000}};
    for (const auto &u : units) {
        SCOPED_TRACE(u.p);
        EXPECT_STREQ(reinterpret_cast<const char *>(oper(u.p) + VKR_PO_ADM_RM_IP), u.ip);
        EXPECT_EQ(get_be32(oper(u.p) + VKR_PO_ADM_RM_IF_INDEX), u.if_index);
        EXPECT_EQ(get_be32(oper(u.p) + VKR_PO_ADM_LINE_SPEED), 1000u);
        EXPECT_EQ(get_be32(oper(u.p) + VKR_PO_ADM_RM_VP_ID), u.p - 2);
        EXPECT_EQ(oper(u.p)[VKR_PO_ADM_RM_STATUS], 2);
    }
    // There are eight units, one per SFP port. Past the last one the answer is an empty string and
    // not null, which callers can print or copy as it is.
    EXPECT_STREQ(nkr_unit_placeholder_ip(9), "");
}

// The twins need the two slots below the module. From slot 2 these would be slot 1, taken by the
// management module, and slot 0, which does not exist.
TEST_F(Nkr10g, AModuleWithoutRoomForItsTwinsStaysOut)
{
    // Built by hand because `start()` is tied to slot 5. `m` stays null, so the teardown skips its
    // remote unit step.
    build_kit(R"({"chassis": {"kind": "sbt", "board_id": 1, "revision": 1, "slots": 16},
                  "management_slot": 1,
                  "slots": [{"slot": 1, "board_id": 457, "revision": 1},
                            {"slot": 2, "board_id": 626, "revision": 1, "model": {"name": "vx520_nkr"}}]})");
    ASSERT_FALSE(HasFatalFailure());
    testlog::clear();
    start_daemon(false);
    ASSERT_FALSE(HasFatalFailure());
    element *low = slot_at(2);
    // Both outcomes are accepted: no element at all, or one that was never marked as plugged in.
    EXPECT_TRUE(!low || !(low->flags & ELEM_PLUGGED_IN));
    EXPECT_TRUE(testlog::contains("nkr_slot_plugin(1.2): no room for the module's twins below slot 2\n"));
}

TEST_F(Nkr10g, AModuleThatNeverAnswersHasNoTwins)
{
    start(R"(, "greet": 0)", false);
    EXPECT_TRUE(!s || !(s->flags & ELEM_PLUGGED_IN));
    EXPECT_EQ(twin(NK_TWIN1), nullptr);
    EXPECT_EQ(twin(NK_TWIN2), nullptr);
    // No remote unit can have come up, so the teardown has nothing to take away.
    m = nullptr;
}

// ---- the slot poll ----------------------------------------------------------------------------------

// More messages wait than the ten a pass once took: the poll fetches all
// that wait, so the module's queue does not grow from pass to pass, also
// when each answer takes the bus a while (a loaded host).
// Pulled between passes: its twins come before it in a pass and are left
// for its detection, which takes the module and both twins out in that
// pass without a failed exchange.  Was: each twin's poll waited out the
// handshake first, one time-out per twin a pass.
TEST_F(Nkr10g, APulledModulesTwinsWaitForItsDetection)
{
    start();
    poll_system();
    ASSERT_NE(twin(NK_TWIN1), nullptr);
    ASSERT_NE(twin(NK_TWIN2), nullptr);
    // Emptying the slot destroys the model, which leaves `m` and `card` dangling; they are cleared
    // before anything can use them.
    ASSERT_EQ(sim_slot_empty(NK_SLOT, nullptr), 0);
    m = nullptr;  // the pull takes the model
    card = nullptr;
    // Only the lines of the next pass may count.
    testlog::clear();
    // A single pass on purpose: the module and both twins have to be gone after it, not after a
    // second try.
    poll_system();
    int failed = 0;
    // Two kinds of line count as a failed exchange: a vkrSendMsg line that reports an error, and a
    // time-out while waiting for a select.
    for (const testlog::Line &l : testlog::lines())
        failed += (l.text.find("vkrSendMsg(") != std::string::npos && l.text.find("): error:") != std::string::npos) ||
                  l.text.find("timeout waiting for select") != std::string::npos;
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(slot_at(NK_SLOT), nullptr);
    EXPECT_EQ(twin(NK_TWIN1), nullptr);
    EXPECT_EQ(twin(NK_TWIN2), nullptr);
    // Three elements leave the tree, but the pull is told once, for the module's own slot.
    EXPECT_EQ(events("Slot 1.5 Module Out"), 1);
}

TEST_F(Nkr10g, ThePollFetchesEveryAnswerThatWaits)
{
    constexpr int EXTRA_REPORTS = 25;
    constexpr uint32_t SLOW_OFFER_MS = 40;
    start();
    poll_system();
    // What is left waiting after an ordinary pass is the yardstick, as it need not be zero. A pass
    // that faces 25 more reports must not leave more than this behind.
    const size_t steady = m->pending.size();
    auto left_after_a_pass = [&] {
        for (int i = 0; i < EXTRA_REPORTS; i++)
            m->report({{SIM_NKR_OID_CHNL_STATE, NK_INDEX + 1}});
        poll_system();
        return m->pending.size();
    };
    EXPECT_LE(left_after_a_pass(), steady);
    testclock::manual clock;
    // Set only after the first measurement, so the same 25 reports are fetched once at full speed
    // and once with each offer delayed.
    m->faults.offer_ms = SLOW_OFFER_MS;
    EXPECT_LE(left_after_a_pass(), steady) << "on a slow bus";
}

TEST_F(Nkr10g, ThePollPushesTheAgingTimerInModeZeroAndUserOamInModeTwo)
{
    start();
    s->ops->poll(s);
    // Variable 27 is the aging timer. Each row that is fetched is given back with
    // `metamib_table_put_row` before the next poll runs.
    metamib_row *row = metamib_table_get_row(element_ifindex(s), 27);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->jumper.d.i32, 300);
    EXPECT_EQ(row->oper.d.i32, 280);
    EXPECT_EQ(row->admin.d.i32, 300);
    metamib_table_put_row(row);

    // The user-OAM value of channel 1 in mode 2, unless the module left it unreported.
    set_mode(2);
    st()[VKR_SO_CHNL_USER_OAMPDUS] = 3;
    s->ops->poll(s);
    row = metamib_table_get_row(element_ifindex(s), 28);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->oper.d.u32, 3u);
    metamib_table_put_row(row);
    // 1 stands for a value the module did not report, so the poll leaves the row alone and it
    // still shows the 3 of the pass before.
    st()[VKR_SO_CHNL_USER_OAMPDUS] = 1;
    s->ops->poll(s);
    row = metamib_table_get_row(element_ifindex(s), 28);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->oper.d.u32, 3u) << "1 is not pushed";
    metamib_table_put_row(row);
    set_mode(0);
}

TEST_F(Nkr10g, TheMetaMibVariables)
{
    start();
    ASSERT_NE(s->ops->metamib_vars, nullptr);
    // The table is read by position: entry 0 is the aging timer, 27, and entry 1 the user-OAM
    // value, 28.
    const metamib_var *aging = &s->ops->metamib_vars[0], *oam = &s->ops->metamib_vars[1];
    EXPECT_EQ(aging->id, 27u);
    EXPECT_EQ(oam->id, 28u);
    metamib_arg v;
    v.word = 120;
    size_t from = m->requests.size();
    EXPECT_EQ(aging->set(s, v, SET_OP_COMMIT), 0);
    std::vector<sim_vkr_transaction> c = commits(from);
    ASSERT_EQ(c.size(), 1u);
    ASSERT_EQ(c[0].objects.size(), 1u);
    EXPECT_EQ(c[0].objects[0].id, 0x0100271au);
    EXPECT_EQ(c[0].objects[0].index, NK_INDEX);
    EXPECT_EQ(c[0].objects[0].number(), 120u);
    // The commit also updates the driver's record at once, without waiting for the module to
    // report the new value.
    EXPECT_EQ(get_be32(st() + VKR_SA_AGING_TIME), 120u);
    // User-OAM is read-only. The setter has to refuse the commit as well, since a caller may
    // commit without asking first.
    EXPECT_EQ(oam->set(s, v, SET_OP_SUPPORTED), -95);
    EXPECT_EQ(oam->set(s, v, SET_OP_COMMIT), -95);
}

// ---- the setting table ---------------------------------------------------------------------------------

TEST_F(Nkr10g, VlanListsAreCheckedAndSentAsTheirText)
{
    start();
    element *p = sfp(1);
    ASSERT_NE(p, nullptr);
    // -95 means that the setting is not available here and -96 that the value is bad. Both
    // questions are put before `from` is taken, so the transaction counted below belongs to the
    // commit alone.
    EXPECT_EQ(set_vid_list(p, "100-200,300", SET_OP_SUPPORTED), 0);
    EXPECT_EQ(set_vid_list(p, "100-200,300", SET_OP_CHECK), 0);
    size_t from = m->requests.size();
    EXPECT_EQ(set_vid_list(p, "100-200,300", SET_OP_COMMIT), 0);
    std::vector<sim_vkr_transaction> c = commits(from);
    ASSERT_EQ(c.size(), 1u);
    ASSERT_EQ(c[0].objects.size(), 1u);
    EXPECT_EQ(c[0].objects[0].id, 0x18000004u);
    EXPECT_EQ(c[0].objects[0].index, NK_INDEX + 3);
    // The value is the bare text, 11 bytes with no terminating zero; a terminator would make this
    // comparison fail.
    EXPECT_EQ(std::string(c[0].objects[0].value.begin(), c[0].objects[0].value.end()), "100-200,300");
    EXPECT_STREQ(reinterpret_cast<const char *>(admin(3) + VKR_PA_VF_VID_LIST), "100-200,300");
    uint8_t list[64];
    // The list form uses 16-bit big-endian words. A range is its start and its count: 0x0064 is
    // 100 and 0x0065 is 101, the number of values from 100 to 200. A single value has bit 0x1000
    // set: 0x112C is 0x1000 + 300.
    ASSERT_EQ(RmAccVidStringToList(list, sizeof list, "100-200,300"), 6);
    EXPECT_EQ(std::vector<uint8_t>(list, list + 6), (std::vector<uint8_t>{0x00, 0x64, 0x00, 0x65, 0x11, 0x2C}));

    // 26 values, 10 to 260, one more than allowed. The text has 69 digits and 25 commas, 94
    // characters, so it passes the length limit of 128 and is refused for its count.
    std::string singles;
    for (int v = 1; v <= 26; v++)
        singles += (v > 1 ? "," : "") + std::to_string(v * 10);
    // `text` is a std::string because one case has a zero byte in the middle, which a plain C
    // string would cut off after the 7.
    const struct {
        std::string text;
        int rc;
        const char *msg;
    } cases[] = {
        {"", 0, ""},
        {std::string(129, '1'), -96, "VlanFwd VidList max len = 128, len = 129.\n"},
        {singles, -96, "VlanFwd VidList: too many vid's: max 25 single/start/end values allowed.\n"},
        {"1-", -96, "VlanFwd VidList: single values or dash-separated ranges, separated by commas.\n"},
        {"5,0", -96, "VlanFwd VidList: single values or dash-separated ranges, separated by commas.\n"},
        {std::string("7\0" "8", 3), -96,
         "VlanFwd VidList: single values or dash-separated ranges, separated by commas.\n"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.text);
        // Drops the refusal of the case before; otherwise an accepted value would seem to have
        // left a message.
        sbfree(&p->msg);
        EXPECT_EQ(set_vid_list(p, k.text, SET_OP_CHECK), k.rc);
        EXPECT_EQ(module_msg_of(p), k.msg);
    }

    // A commit that skipped the check stores and sends nothing.
    from = m->requests.size();
    // The limits hold on commit too: 129 characters are refused, nothing is sent, and the list
    // stored earlier stays as it was.
    EXPECT_EQ(set_vid_list(p, std::string(129, '2'), SET_OP_COMMIT), -96);
    EXPECT_TRUE(commits(from).empty());
    EXPECT_STREQ(reinterpret_cast<const char *>(admin(3) + VKR_PA_VF_VID_LIST), "100-200,300");
    // An empty list is valid and is how a stored list is cleared.
    EXPECT_EQ(set_vid_list(p, "", SET_OP_COMMIT), 0);
    EXPECT_EQ(admin(3)[VKR_PA_VF_VID_LIST], 0);

    // Not reported by the module: refused, and read as not supported.
    memcpy(admin(4) + VKR_PA_VF_VID_LIST, "N/A", 4);
    EXPECT_EQ(set_vid_list(sfp(2), "10", SET_OP_SUPPORTED), -95);
    const char *text = nullptr;
    int32_t length = 0;
    // Compared with the common not-supported getter and not with a number, so the two cannot drift
    // apart.
    EXPECT_EQ(ops(sfp(2))->getVidList(sfp(2), &text, &length, GET_OP_ADMIN),
              port_get_not_supported_VidList(sfp(2), &text, &length, GET_OP_ADMIN));
    EXPECT_EQ(ops(sfp(1))->getVidList(sfp(1), &text, &length, GET_OP_DEFAULT), -100);
}

TEST_F(Nkr10g, VlanValuesAreRangeChecked)
{
    start();
    element *p = sfp(2);
    const struct {
        // A pointer to a function pointer member of PortOps. It lets one table run through
        // different setters, called below as `(ops(p)->*k.set)(...)`.
        int (*const PortOps::*set)(element *, int32_t, int);
        int32_t value;
        int rc;
        const char *msg;
    } cases[] = {
        {&PortOps::setVid, 4094, 0, ""},
        {&PortOps::setVid, 4095, -96, "VlanFwd Vid out of range.\n"},
        {&PortOps::setVid, -1, -96, "VlanFwd Vid out of range.\n"},
        {&PortOps::setPriority, 7, 0, ""},
        {&PortOps::setPriority, 8, -96, "VlanFwd Priority out of range.\n"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.value);
        sbfree(&p->msg);
        // Runs off the poller thread because the refusal text, which is compared next, is written
        // only there.
        EXPECT_EQ(off_poller([&] { return (ops(p)->*k.set)(p, k.value, SET_OP_CHECK); }), k.rc);
        EXPECT_EQ(module_msg_of(p), k.msg);
    }
    size_t from = m->requests.size();
    EXPECT_EQ(ops(p)->setVid(p, 200, SET_OP_COMMIT), 0);
    std::vector<sim_vkr_transaction> c = commits(from);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].objects[0].id, 0x18000005u);
    EXPECT_EQ(c[0].objects[0].index, NK_INDEX + 4);
    int32_t v = 0;
    EXPECT_EQ(ops(p)->getVid(p, &v, GET_OP_ADMIN), 0);
    EXPECT_EQ(v, 200);
    // Without an egress action the module has no forwarding values to set.
    put_be32(admin(4) + VKR_PA_VF_EGRESS_ACTION, 1);
    // With the egress action at 1, not reported, the id and the priority are refused as well, even
    // though their own values were fine a moment ago.
    EXPECT_EQ(ops(p)->setVid(p, 200, SET_OP_SUPPORTED), -95);
    EXPECT_EQ(ops(p)->setPriority(p, 2, SET_OP_SUPPORTED), -95);
    EXPECT_EQ(ops(p)->getEgressTagAction(p, &v, GET_OP_ADMIN), -94);
    put_be32(admin(4) + VKR_PA_VF_VID, 0xFFFFFFFF);
    EXPECT_EQ(ops(p)->getVid(p, &v, GET_OP_OPER), -94);
}

TEST_F(Nkr10g, ResetAndCounterClearingNameTheModule)
{
    start();
    element *t2 = twin(NK_TWIN2);
    size_t from = m->requests.size();
    EXPECT_EQ(slot_ops(s)->setReset(s, 3, SET_OP_SUPPORTED), -95);
    // Value 3 is not offered, yet its commit answers 0 and sends nothing; 7 is refused with a
    // text. Only 5, the cold reset, reaches the module.
    EXPECT_EQ(slot_ops(s)->setReset(s, 3, SET_OP_COMMIT), 0);
    EXPECT_TRUE(commits(from).empty()) << "only a cold reset is sent";
    EXPECT_EQ(off_poller([&] { return slot_ops(s)->setReset(s, 7, SET_OP_CHECK); }), -96);
    EXPECT_EQ(module_msg_of(s), "Reset warm not supported.\n");

    // Run from the main element and from twin 2. Both must name the module by its own index,
    // 105000, and never by the twin's slot.
    for (element *e : {s, t2}) {
        SCOPED_TRACE(e->loc.text);
        from = m->requests.size();
        EXPECT_EQ(slot_ops(e)->setReset(e, 5, SET_OP_COMMIT), 0);
        std::vector<sim_vkr_transaction> c = commits(from);
        ASSERT_EQ(c.size(), 1u);
        ASSERT_EQ(c[0].objects.size(), 1u);
        EXPECT_EQ(c[0].objects[0].id, 0x01000009u);
        EXPECT_EQ(c[0].objects[0].index, NK_INDEX);

        EXPECT_EQ(slot_ops(e)->setCountersState(e, 2, SET_OP_SUPPORTED), -95);
        from = m->requests.size();
        EXPECT_EQ(slot_ops(e)->setCountersState(e, 3, SET_OP_COMMIT), 0);
        c = commits(from);
        ASSERT_EQ(c.size(), 1u);
        // One transaction clears all ten module ports, trunks and SFP ports alike, in port order
        // from 105001 to 105010, whichever element was asked.
        ASSERT_EQ(c[0].objects.size(), 10u);
        for (uint32_t k = 0; k < 10; k++) {
            EXPECT_EQ(c[0].objects[k].id, 0x05000002u);
            EXPECT_EQ(c[0].objects[k].index, NK_INDEX + 1 + k);
        }
    }
}

TEST_F(Nkr10g, TheModeDecidesWhatMaySet)
{
    start();
    element *x = port(1), *f = sfp(1);
    // Reported LIN on the SFP ports, for the rule's other conditions.
    admin(3)[VKR_PA_LIN] = 2;
    const struct {
        // Each row gives the answers in one mode: 0 allows the aging timer and flow control, 1
        // link selection on the trunks, 2 the management VLAN, and 1 to 3 line-in on the SFP
        // ports. All else is refused with -95.
        uint8_t mode;
        int aging, flow, vid, select_xfp, select_sfp, lin_sfp, lin_xfp;
    } cases[] = {
        {0, 0, 0, -95, -95, -95, -95, -95},
        {1, -95, -95, -95, 0, -95, 0, -95},
        {2, -95, -95, 0, -95, -95, 0, -95},
        {3, -95, -95, -95, -95, -95, 0, -95},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(static_cast<int>(k.mode));
        set_mode(k.mode);
        EXPECT_EQ(nkr_set_object(s, 100, nullptr, 0, SET_OP_SUPPORTED, NKR_OID_CARD_AGING_TIME), k.aging);
        EXPECT_EQ(ops(f)->setFlowControl(f, 3, SET_OP_SUPPORTED), k.flow);
        EXPECT_EQ(slot_ops(s)->setMgmtVid(s, 10, SET_OP_SUPPORTED), k.vid);
        EXPECT_EQ(ops(x)->setSelectLink(x, 3, SET_OP_SUPPORTED), k.select_xfp);
        EXPECT_EQ(ops(f)->setSelectLink(f, 3, SET_OP_SUPPORTED), k.select_sfp);
        EXPECT_EQ(ops(f)->setLIN(f, 3, SET_OP_SUPPORTED), k.lin_sfp);
        EXPECT_EQ(ops(x)->setLIN(x, 3, SET_OP_SUPPORTED), k.lin_xfp);
        int32_t v = 0;
        // The getter follows the same rule as the setter, but says -94 where the setter says -95.
        EXPECT_EQ(slot_ops(s)->getMgmtVid(s, &v, GET_OP_ADMIN), k.vid == 0 ? 0 : -94);
    }
    set_mode(2);
    EXPECT_EQ(slot_ops(s)->setMgmtVid(s, 4095, SET_OP_CHECK), -96);
    EXPECT_EQ(slot_ops(s)->setMgmtVid(s, 4094, SET_OP_CHECK), 0);
    admin(3)[VKR_PA_LIN] = 1;
    EXPECT_EQ(ops(f)->setLIN(f, 3, SET_OP_SUPPORTED), -95) << "not reported";
    EXPECT_EQ(ops(x)->setAutoNegotiation(x, 3, SET_OP_SUPPORTED), -95);
    EXPECT_EQ(ops(f)->setAutoNegotiation(f, 3, SET_OP_SUPPORTED), 0);
    // Back to the mode the module started in, as the teardown still polls it.
    set_mode(0);
}

TEST_F(Nkr10g, LineInSwitchesBothLoopbacksOffFirst)
{
    // `channels` is a bit mask of the management channels that are up, with bit 0 for channel 1,
    // so 3 brings up both trunks.
    start(R"(, "mode": 1, "channels": 3)");
    element *f = sfp(3);
    ASSERT_NE(f, nullptr);
    admin(5)[VKR_PA_LIN] = 2;
    admin(5)[VKR_PA_REMOTE_LOOPBACK] = 2;
    size_t from = m->requests.size();
    EXPECT_EQ(ops(f)->setLIN(f, 3, SET_OP_COMMIT), 0);
    std::vector<sim_vkr_transaction> c = commits(from);
    ASSERT_EQ(c.size(), 1u);
    // All three objects travel in one transaction, and their order counts: local loopback off,
    // remote loopback off, then line-in on. In these values 2 is off and 3 is on.
    ASSERT_EQ(c[0].objects.size(), 3u);
    const uint32_t ids[] = {0x0300000d, 0x03000013, 0x03000010};
    const uint32_t values[] = {2, 2, 3};
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(c[0].objects[i].id, ids[i]) << i;
        EXPECT_EQ(c[0].objects[i].index, NK_INDEX + 5) << i;
        EXPECT_EQ(c[0].objects[i].number(), values[i]) << i;
    }
    // Without a reported remote loopback only the local one goes off.
    admin(5)[VKR_PA_REMOTE_LOOPBACK] = 1;
    from = m->requests.size();
    EXPECT_EQ(ops(f)->setLIN(f, 3, SET_OP_COMMIT), 0);
    c = commits(from);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].objects.size(), 2u);
    from = m->requests.size();
    // Switching line-in off does not touch the loopbacks, so only the one object goes out.
    EXPECT_EQ(ops(f)->setLIN(f, 2, SET_OP_COMMIT), 0);
    c = commits(from);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].objects.size(), 1u);
    int32_t v = 0;
    EXPECT_EQ(ops(f)->getLIN(f, &v, GET_OP_ADMIN), 0);
    EXPECT_EQ(v, 2);
    EXPECT_EQ(ops(f)->getLIN(f, &v, GET_OP_DEFAULT), -100);
}

TEST_F(Nkr10g, TheManagementAddressGoesOnlyInModeThree)
{
    start();
    const uint32_t address = 0x0A000005;
    size_t from = m->requests.size();
    testlog::clear();
    slot_ops(s)->ipAddressChanged(s, &address);
    EXPECT_TRUE(commits(from).empty());
    EXPECT_TRUE(testlog::contains("nkr_ip_change: ip 10.0.0.5\n"));

    set_mode(3);
    from = m->requests.size();
    slot_ops(s)->ipAddressChanged(s, &address);
    std::vector<sim_vkr_transaction> c = commits(from);
    ASSERT_EQ(c.size(), 1u);
    ASSERT_EQ(c[0].objects.size(), 1u);
    EXPECT_EQ(c[0].objects[0].id, 0x01000010u);
    // This object is addressed with the index of module port 1 and not with that of the module
    // itself.
    EXPECT_EQ(c[0].objects[0].index, NK_INDEX + 1);
    EXPECT_EQ(c[0].objects[0].number(), 0x0A000005u);
    set_mode(0);
}

TEST_F(Nkr10g, PluggableWritesGoThroughTheSettingTable)
{
    start();
    element *f = sfp(4);
    const uint8_t channel[] = {0x00, 0x2A};
    size_t from = m->requests.size();
    // The answer is the number of bytes taken, 2 here and 0 for a page that is not supported. The
    // two bytes are read big-endian: 0x002A is channel 42.
    EXPECT_EQ(ops(f)->setPluggablesData(f, 0, 112, channel, 2), 2);
    std::vector<sim_vkr_transaction> c = commits(from);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].objects[0].id, 0x03002779u);
    EXPECT_EQ(c[0].objects[0].index, NK_INDEX + 6);
    EXPECT_EQ(c[0].objects[0].number(), 42u);
    testlog::clear();
    EXPECT_EQ(ops(f)->setPluggablesData(f, 1, 112, channel, 2), 0);
    EXPECT_TRUE(testlog::contains("vx520_nkr_port_set_pluggables_data only supports page 0"));
}

TEST_F(Nkr10g, EveryPortStartsWithBothLoopbacksOff)
{
    start();
    element *f = sfp(5);
    size_t from = m->requests.size();
    EXPECT_EQ(f->ops->hardware_setup(f), 0);
    std::vector<sim_vkr_transaction> c = commits(from);
    // Unlike line-in, which packs its objects together, the setup sends each loopback in a
    // transaction of its own.
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].objects[0].id, 0x0300000du);
    EXPECT_EQ(c[1].objects[0].id, 0x03000013u);
    for (const sim_vkr_transaction &t : c) {
        EXPECT_EQ(t.objects[0].index, NK_INDEX + 7);
        EXPECT_EQ(t.objects[0].number(), 2u);
    }
    // What the module does not report is left alone.
    admin(7)[VKR_PA_LOOPBACK] = 1;
    admin(7)[VKR_PA_REMOTE_LOOPBACK] = 1;
    from = m->requests.size();
    EXPECT_EQ(f->ops->hardware_setup(f), 0);
    EXPECT_TRUE(commits(from).empty());
}

// ---- getters ---------------------------------------------------------------------------------------------

TEST_F(Nkr10g, LedsOfTheMainElementAndTwinOne)
{
    start();
    element *t1 = twin(NK_TWIN1), *t2 = twin(NK_TWIN2);
    char text[64];
    const struct {
        // LED numbers do not follow the table rows. The main element has LEDs 3 and 4 swapped.
        // Twin 1's cases fit pairs that are swapped: odd n is row n + 6 and even n is row n + 4,
        // so 1 is row 7, 2 is row 6 and 16 is row 20.
        element *e;
        int led;
        const char *row;
    } cases[] = {
        {s, 1, "row 0"}, {s, 2, "row 1"}, {s, 3, "row 3"}, {s, 4, "row 2"},
        {t1, 1, "row 7"}, {t1, 2, "row 6"}, {t1, 16, "row 20"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(std::string(k.e->loc.text) + " " + std::to_string(k.led));
        // Emptied first, so a call that writes nothing cannot pass with the text of the case
        // before.
        text[0] = '\0';
        slot_ops(k.e)->getLedDescription(k.e, k.led, text, sizeof text);
        EXPECT_STREQ(text, k.row);
    }
    int32_t colour = -1;
    slot_ops(t1)->getLedColor(t1, 17, &colour);
    // By the pairing above LED 17 would be row 23, so the getter leaves the caller's -1 untouched.
    EXPECT_EQ(colour, -1) << "nothing beyond row 21";
    slot_ops(t1)->getLedColor(t1, 2, &colour);
    EXPECT_EQ(colour, 7) << "row 6 is LED table entry 7";
    slot_ops(t1)->getLedColor(t1, 1, &colour);
    EXPECT_EQ(colour, 2) << "8 folds to 2";
    int32_t count = -1;
    slot_ops(t2)->getMaxLed(t2, &count);
    EXPECT_EQ(count, 0);
}

TEST_F(Nkr10g, PortGettersFollowTheModeAndTheCache)
{
    start();
    element *x1 = port(1), *x2 = port(2), *f = sfp(1);
    int32_t v = 0;
    // Protocol: trunk 1 by SW2_5, trunk 2 by SW2_7; SFP ports fixed.
    st()[VKR_SO_DIP + 1] = 0x10;
    // 0x10 is bit 4, the fifth switch of the second DIP byte, so trunk 1 reads 38. Trunk 2 looks
    // at the seventh switch, which is off, and reads 39.
    EXPECT_EQ(ops(x1)->getProto(x1, &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 38);
    ops(x2)->getProto(x2, &v, GET_OP_OPER);
    EXPECT_EQ(v, 39);
    ops(f)->getProto(f, &v, GET_OP_JUMPER);
    EXPECT_EQ(v, 35);
    EXPECT_EQ(ops(x1)->getProto(x1, &v, GET_OP_ADMIN), -90);
    st()[VKR_SO_DIP + 1] = 0;

    ops(x1)->getSpeed(x1, &v, GET_OP_DEFAULT);
    EXPECT_EQ(v, 5);
    ops(f)->getSpeed(f, &v, GET_OP_DEFAULT);
    EXPECT_EQ(v, 4);
    EXPECT_EQ(ops(f)->getSpeed(f, &v, GET_OP_JUMPER), -94);
    ops(x1)->getPreferred(x1, &v, GET_OP_DEFAULT);
    EXPECT_EQ(v, 3);
    ops(x2)->getPreferred(x2, &v, GET_OP_DEFAULT);
    EXPECT_EQ(v, 2);
    admin(2)[VKR_PA_PREFERRED] = 1;
    // Once the preferred port is not reported, it has no default any more, while the operational
    // value is still handed out as the raw 1.
    EXPECT_EQ(ops(x2)->getPreferred(x2, &v, GET_OP_DEFAULT), -100);
    ops(x2)->getPreferred(x2, &v, GET_OP_OPER);
    EXPECT_EQ(v, 1);

    // The mode's features.
    const struct {
        uint8_t mode;
        int32_t efm_xfp, efm_sfp;
        int remote_rc, redundancy_rc;
    } cases[] = {{0, 1, 1, -94, -94}, {1, 2, 1, 0, 0}, {2, 1, 2, -94, -94}};
    for (const auto &k : cases) {
        SCOPED_TRACE(static_cast<int>(k.mode));
        set_mode(k.mode);
        ops(x1)->getSupportsEfm(x1, &v);
        EXPECT_EQ(v, k.efm_xfp);
        ops(f)->getSupportsEfm(f, &v);
        EXPECT_EQ(v, k.efm_sfp);
        EXPECT_EQ(ops(x1)->getRemoteLoopback(x1, &v, GET_OP_OPER), k.remote_rc);
        EXPECT_EQ(slot_ops(s)->getRedundancy(s, &v, GET_OP_OPER), k.redundancy_rc);
        // `v` is shared by the calls above. In mode 2 the SFP getter leaves 2 in it, so a 1 here
        // means that a getter which answered -94 still wrote the value.
        EXPECT_EQ(v, k.redundancy_rc == 0 ? 3 : 1);
    }
    set_mode(0);
    EXPECT_EQ(slot_ops(s)->getRedundancy(s, &v, GET_OP_DEFAULT), -100);
    slot_ops(s)->getUpgradable(s, &v, GET_OP_OPER);
    EXPECT_EQ(v, 2);
    EXPECT_EQ(s->ops->get_manageable(s), 1);

    // The OAM state byte: cleared while the admin state is not reported.
    uint8_t block[sizeof(MIB_OctetString) + 4];
    // The octet string is a header followed by its data, so the buffer has four bytes more than
    // the header to match `max_len`.
    auto *os = reinterpret_cast<MIB_OctetString *>(block);
    os->max_len = 4;
    os->cur_len = 0;
    st()[vkr_oam_at(3) + VKR_OAM_SERVICE] = 9;
    EXPECT_EQ(ops(f)->getOamOperState(f, os, GET_OP_OPER), 0);
    EXPECT_EQ(os->cur_len, 1u);
    EXPECT_EQ(os->data[0], 9);
    admin(3)[VKR_PA_OAM_ADMIN_STATE] = 1;
    EXPECT_EQ(ops(f)->getOamOperState(f, os, GET_OP_OPER), 0);
    EXPECT_EQ(os->cur_len, 0u);
    EXPECT_EQ(ops(f)->getOamAdminState(f, &v, GET_OP_ADMIN), -94);
    os->max_len = 0;
    // With no room for the single state byte the getter fails instead of answering an empty
    // string.
    EXPECT_EQ(ops(f)->getOamOperState(f, os, GET_OP_OPER), -1);
}

TEST_F(Nkr10g, TrunksShareTheirPeerOutsideModeTwo)
{
    start();
    element *x1 = port(1), *x2 = port(2), *peer = sfp(1);
    to_port(x1)->rm_chassis = 7;
    x2->remote_link = peer;  // a stand-in peer at 1.3.1
    int32_t v = -1;
    // Trunk 1 has no link of its own, so the answer comes through trunk 2's peer at 1.3.1: chassis
    // 1, slot 3. The stored 7 is passed over outside mode 2.
    EXPECT_EQ(ops(x1)->getRMChassis(x1, &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 1);
    ops(x1)->getRMSlot(x1, &v, GET_OP_OPER);
    EXPECT_EQ(v, 3);
    ops(x1)->getRMPort(x1, &v, GET_OP_OPER);
    EXPECT_EQ(v, 2) << "the pair's other port";
    EXPECT_EQ(ops(x1)->getRMChassis(x1, &v, GET_OP_ADMIN), -90);
    EXPECT_EQ(ops(x1)->getRMChassis(x1, &v, GET_OP_DEFAULT), -100);
    // In mode 2 each port answers its own stored value.
    set_mode(2);
    ops(x1)->getRMChassis(x1, &v, GET_OP_OPER);
    EXPECT_EQ(v, 7);
    set_mode(0);
    // The link was set by hand and is taken away again, so the teardown never follows it. It also
    // leaves neither trunk with a peer: the call still answers 0, but writes nothing.
    x2->remote_link = nullptr;
    v = -1;
    EXPECT_EQ(ops(x1)->getRMChassis(x1, &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, -1) << "no peer: no value";
}

// ---- remote loopback supervision -------------------------------------------------------------------------

TEST_F(Nkr10g, ARemoteLoopbackLeftOnIsSwitchedOffAfterTheTimeOut)
{
    start(R"(, "mode": 1, "channels": 3)");
    element *x2 = port(2);
    ASSERT_NE(x2, nullptr);
    location chassis_loc;
    // The time-out is a setting of the chassis and not of the port, so it is set under the
    // location of chassis 1.
    loc_init(&chassis_loc, TABLE_CHASSIS);
    chassis_loc.idx[0] = 1;
    loc_s_update(&chassis_loc);

    const struct {
        int32_t timeout;
        int off_at;  // minutes after the first sighting, 0 never
        // The whole message where the loopback is to go off; the last case has only its beginning,
        // so that a message with any number of minutes would be caught.
        const char *text;
    } cases[] = {{1, 2, "1.5.2: Disabling loopback after 1 minute.\n"},
                 {3, 4, "1.5.2: Disabling loopback after 3 minutes.\n"},
                 {0, 0, "Disabling loopback"}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.timeout);
        testclock::manual clock;  // uptime 1000 s: minute 17
        // In minutes, with 0 for no limit. The loopback goes off once more than this has passed
        // since the stamp: with 1 it is still on after one minute (1 > 1 fails) and goes off after
        // two.
        ASSERT_EQ(csl_integer_set(&chassis_loc, NK_TAG_LOOPBACK_TIMEOUT, k.timeout, SET_OP_COMMIT, nullptr), 0);
        oper(2)[VKR_PO_REMOTE_LOOPBACK] = 3;
        // The last seen value is already 3, so the poll finds a loopback that has been on and not
        // one that has just changed.
        put_be32(oper(2) + VKR_PO_LAST_REMOTE_LPBK, 3);
        // 0 means that no start time is noted yet; the next poll writes the current minute.
        put_be32(oper(2) + VKR_PO_LPBK_START_MIN, 0);
        testlog::clear();
        x2->ops->poll(x2);
        EXPECT_EQ(get_be32(oper(2) + VKR_PO_LPBK_START_MIN), 17u);
        size_t from = m->requests.size();
        for (int minute = 1; minute <= 6; minute++) {
            clock.advance_ms(60 * 1000);
            oper(2)[VKR_PO_REMOTE_LOOPBACK] = 3;  // the module's report comes later
            put_be32(oper(2) + VKR_PO_LAST_REMOTE_LPBK, 3);
            x2->ops->poll(x2);
            bool off = k.off_at && minute >= k.off_at;
            EXPECT_EQ(testlog::contains(k.text), off) << minute;
            // Going on would write 3 into the record again and start a new round of supervision.
            if (off)
                break;
        }
        std::vector<sim_vkr_transaction> c = commits(from);
        if (k.off_at) {
            ASSERT_EQ(c.size(), 1u);
            EXPECT_EQ(c[0].objects[0].id, 0x03000013u);
            EXPECT_EQ(c[0].objects[0].index, NK_INDEX + 2);
            EXPECT_EQ(c[0].objects[0].number(), 2u);
            // Switching off clears the stamp, so a later loopback gets its full time.
            EXPECT_EQ(get_be32(oper(2) + VKR_PO_LPBK_START_MIN), 0u);
        } else {
            EXPECT_TRUE(c.empty());
        }
    }
}

TEST_F(Nkr10g, OneTrapPerRemoteLoopbackChangeAndNoneFromUnreported)
{
    start(R"(, "mode": 1, "channels": 3)");
    element *x2 = port(2);
    ASSERT_NE(x2, nullptr);
    put_be32(oper(2) + VKR_PO_LAST_REMOTE_LPBK, 1);
    // Expected totals after each poll, not differences. From 1, unreported, to 2 there is no trap;
    // 2 to 3 gives one On, 3 to 2 one Off, and a repeated value adds nothing.
    const struct {
        uint8_t value;
        int on, off;
    } steps[] = {{2, 0, 0}, {2, 0, 0}, {3, 1, 0}, {3, 1, 0}, {2, 1, 1}, {2, 1, 1}};
    for (const auto &k : steps) {
        oper(2)[VKR_PO_REMOTE_LOOPBACK] = k.value;
        x2->ops->poll(x2);
        EXPECT_EQ(events("Loopback On"), k.on);
        EXPECT_EQ(events("Loopback Off"), k.off);
        EXPECT_EQ(get_be32(oper(2) + VKR_PO_LAST_REMOTE_LPBK), k.value);
    }
}

TEST_F(Nkr10g, EachModuleKeepsItsOwnPortPollWord)
{
    start();
    element *f = sfp(2);
    // The word right after the module's state holds the result of port 1's poll. While it is -1,
    // the other ports return -1 at once and send nothing, so a silent module is not asked once per
    // port. It lies in the module's own record, so one module cannot hold up another.
    put_be32(st() + VKR_ST_END, static_cast<uint32_t>(-1));
    size_t before = m->requests.size();
    EXPECT_EQ(f->ops->poll(f), -1);
    EXPECT_EQ(m->requests.size(), before) << "gated by port 1's result";
    put_be32(st() + VKR_ST_END, 0);
    EXPECT_EQ(f->ops->poll(f), 0);
    EXPECT_GT(m->requests.size(), before);

    // "objstats" traces five polls of port 1.
    EXPECT_EQ(slot_ops(s)->setRmTrace(s, "objstats", 8, SET_OP_COMMIT), 0);
    for (int i = 1; i <= 5; i++) {
        // 0x20000 shifted by 32 is bit 49 of the trace word; the cast comes first because the
        // shift would not fit in 32 bits. The bit is checked before each poll, so it has to last
        // through the fifth and be gone after it.
        EXPECT_NE(get_be64(st() + VKR_ST_RM_TRACE) & (uint64_t{0x20000} << 32), 0u) << i;
        port(1)->ops->poll(port(1));
    }
    EXPECT_EQ(get_be64(st() + VKR_ST_RM_TRACE) & (uint64_t{0x20000} << 32), 0u);
}

// ---- index translation and remote units ----------------------------------------------------------------

TEST_F(Nkr10g, InboundIndexesOfRemoteUnitsAreTranslatedInModeTwo)
{
    start();
    EXPECT_EQ(nkr_translate_index(s, 405000), 405000u) << "mode 0";
    set_mode(2);
    // Indexes read as chassis * 100000 + slot * 1000. In mode 2 the unit's 405000 becomes chassis
    // 11, slot 3, the place in the tree where the unit behind SFP port 1 is put. 305000 and the
    // module's own ports pass unchanged.
    EXPECT_EQ(nkr_translate_index(s, 405000), 1103000u);
    EXPECT_EQ(nkr_translate_index(s, 403000), 1101000u);
    EXPECT_EQ(nkr_translate_index(s, 305000), 305000u);
    EXPECT_EQ(nkr_translate_index(s, 105003), 105003u);
    EXPECT_EQ(sim_nkr_unit_index(5, 1), 405000u);
    set_mode(0);
}

TEST_F(Nkr10g, ARemoteCopyOfTheModuleBehindTrunkOne)
{
    start(R"(, "mode": 1, "channels": 3)");
    element *x1 = port(1);
    ASSERT_NE(x1, nullptr);
    // Detection may need more than one pass; the loop ends as soon as the far module is there and
    // gives up after three.
    for (int i = 0; i < 3 && !x1->remote_child; i++)
        poll_system();
    EXPECT_TRUE(x1->flags & ELEM_REMOTE_PEER);
    EXPECT_EQ(x1->remote_chassis_offset, 0);
    element *r = x1->remote_child;
    ASSERT_NE(r, nullptr);
    // The far module keeps its slot number in a chassis of its own: near chassis 1, plus the
    // offset 0, plus 1, is chassis 2.
    EXPECT_STREQ(r->loc.text, "2.5");
    EXPECT_EQ(element_idc(r), 626);
    EXPECT_EQ(r->ops->get_manageable(r), 0);
    int32_t v = 0;
    slot_ops(r)->getUpgradable(r, &v, GET_OP_OPER);
    EXPECT_EQ(v, 1);
    ASSERT_NE(r->children_map, nullptr);
    element *rp1 = r->children_map[1];
    ASSERT_NE(rp1, nullptr);
    EXPECT_EQ(rp1->remote_link, x1) << "the far trunk is the near one's peer";
    EXPECT_EQ(x1->remote_link, rp1);
    // The far module's twins, in its own chassis.
    element *rt2 = r->parent ? findChild(r->parent, NK_TWIN2, ELEMENT_SLOT, 0) : nullptr;
    ASSERT_NE(rt2, nullptr);
    EXPECT_EQ(element_idc(rt2), 200626);
    // Trunk 2 shares trunk 1's far end.
    EXPECT_FALSE(port(2)->flags & ELEM_REMOTE_PEER);
    ops(port(2))->getRMChassis(port(2), &v, GET_OP_OPER);
    EXPECT_EQ(v, 2);
    // Trunk 1 is linked to far port 1, so trunk 2 answers with the other port of that pair, 2.
    ops(port(2))->getRMPort(port(2), &v, GET_OP_OPER);
    EXPECT_EQ(v, 2);
    // What a failed write to the unit asks of the module: the state of the
    // trunk's management channel it last reported.
    EXPECT_EQ(far_end_of(r), 1);
    // Points at the first channel's byte, trunk 1's, in the near module's state. The value is put
    // back after the test of 0, so the later check and the teardown see the channel as reported.
    uint8_t *channel = vkr_full_state(s) + VKR_SO_CHNL_STATE;
    const uint8_t up = *channel;
    *channel = 0;
    EXPECT_EQ(far_end_of(r), 0);
    *channel = up;
    EXPECT_EQ(far_end_of(r), 1);
}

TEST_F(Nkr10g, AServiceUnitBehindSfpPortOneIsDetected)
{
    // Channel 3 is SFP port 1's.
    start(R"(, "mode": 2, "channels": 4)");
    // The mask 4 is bit 2, so only channel 3 is up; that is why SFP port 2 must show no peer at
    // the end.
    element *f = sfp(1);
    ASSERT_NE(f, nullptr);
    poll_system();
    EXPECT_TRUE(f->flags & ELEM_REMOTE_PEER);
    // The offset places the unit in chassis 1 + 9 + 1 = 11, which is the 11.3 in the event below.
    EXPECT_EQ(f->remote_chassis_offset, 9);
    EXPECT_TRUE(testlog::contains("vx520_nkr_port_detect(1.3.1): detected remote slot: offset = 9\n"));
    // Module type 545 is the remote service unit's row, 100545.
    EXPECT_EQ(events("Slot 11.3 Module In, Slot Type: 545"), 1);
    EXPECT_FALSE(sfp(2)->flags & ELEM_REMOTE_PEER);
}

}  // namespace
