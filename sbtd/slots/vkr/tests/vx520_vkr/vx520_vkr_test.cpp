// The 10G service module's driver in process against its model: the module
// in slot 4 of the kit's sbt chassis, its twin in slot 3, a remote unit at
// chassis 2 behind port 1 in mode 0.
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
#include "sbtd/csl/metamib.h"
#include "sbtd/csl/tests/events/ring_helpers.h"
#include "sbtd/firmware/loader.h"
#include "sbtd/ports/sfp_gbic.h"
#include "sbtd/ports/sfp_hacks.h"
#include "sbtd/ports/tests/quirks_reach_nothing.h"
#include "sbtd/slots/rm/rm.h"
#include "sbtd/slots/tests/module_kit.h"
#include "sbtd/slots/vkr/vkr_common.h"
#include "sbtd/slots/vkr/vkr_state.h"
#include "sbtd/slots/vkr/vx520_vkr.h"
#include "simhw/modules/vx520_vkr.h"
#include "simhw/slots.h"
#include "kit_fixture.h"
#include "testlog.h"
#include "test_octets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int32_t VK_SLOT = 4, VK_TWIN = 3;
constexpr uint32_t VK_INDEX = 104000;
constexpr uint32_t VK_SEL_GET_OPER = 2, VK_SEL_SET_COMMIT = 9;

class Vkr10g : public KitTest {
protected:
    element *s = nullptr;
    sim_vx520_vkr_card *card = nullptr;
    sim_vkr_module *m = nullptr;
    double cookie = 0;

    // The module in slot `slot` with the model's parameters, polled once: one
    // configured before, which keeps its settings.
    void start(const std::string &params = "", int32_t slot = VK_SLOT, bool expect_plugged = true)
    {
        build_kit(R"({"chassis": {"kind": "sbt", "board_id": 2, "revision": 1, "slots": 4},
                      "management_slot": 1,
                      "slots": [{"slot": 1, "board_id": 457, "revision": 1},
                                {"slot": )" +
                  std::to_string(slot) + R"(, "board_id": 595, "revision": 1, "model": {"name": "vx520_vkr", "configured": 1)" +
                  params + "}}]}");
        if (HasFatalFailure())
            return;
        card = sim_vx520_vkr_of_slot(static_cast<uint32_t>(slot));
        ASSERT_NE(card, nullptr);
        m = card->vkr.get();
        testlog::clear();
        cookie = ringtest::current();
        testlog::set_echo(getenv("VK_ECHO") != nullptr);
        start_daemon(false);
        if (HasFatalFailure())
            return;
        s = slot_at(slot);
        if (expect_plugged) {
            ASSERT_NE(s, nullptr);
            ASSERT_TRUE(s->flags & ELEM_PLUGGED_IN);
        }
    }

    void TearDown() override
    {
        // The remote unit goes before the tree.
        if (m && poller_tree && poller_tree->root) {
            m->set(SIM_VKR_OID_CHNL_STATE, VK_INDEX + 1, 1);
            m->report({{SIM_VKR_OID_CHNL_STATE, VK_INDEX + 1}});
            for (int i = 0; i < 2; i++)
                poll_system();
        }
        m = nullptr;
        KitTest::TearDown();
    }

    element *port(int32_t n) { return s->children_map ? s->children_map[n] : nullptr; }
    uint8_t *st() { return s->pmem->bank; }
    uint8_t *admin(uint32_t p) { return st() + vkr_port_admin_at(p); }
    uint8_t *oper(uint32_t p) { return st() + vkr_port_oper_at(p); }
    const SlotOps *slot_ops(element *e) { return to_slot(e)->slot_ops; }
    const PortOps *ops(int32_t n) { return to_port(port(n))->port_ops; }

    element *remote_slot()
    {
        element *p1 = port(1);
        return p1 ? p1->remote_child : nullptr;
    }

    // The SetCommit transactions the model took since `from`.
    std::vector<sim_vkr_transaction> commits(size_t from = 0)
    {
        std::vector<sim_vkr_transaction> out;
        for (size_t i = from; i < m->requests.size(); i++)
            if (m->requests[i].select == VK_SEL_SET_COMMIT)
                out.push_back(m->requests[i]);
        return out;
    }

    size_t count_select(uint32_t select)
    {
        size_t n = 0;
        for (const sim_vkr_transaction &t : m->requests)
            n += t.select == select;
        return n;
    }

    // A setter's answer off the poller thread (refusal texts are written).
    template <class F>
    int off_poller(F f)
    {
        mark_poller_thread(false);
        int rc = f();
        mark_poller_thread(true);
        return rc;
    }

    int events(const std::string &text) { return ringtest::count_after(cookie, text); }

    // The generator of port p stopped (the module's oper action).
    void generator_stopped(uint32_t p) { oper(p)[VKR_PO_TG_ACTION] = 3; }
};

// ---- plug-in ---------------------------------------------------------------------------------------

TEST_F(Vkr10g, PlugInMakesTheTwinAndReadsTheModule)
{
    start();
    element *twin = slot_at(VK_TWIN);
    ASSERT_NE(twin, nullptr);
    EXPECT_EQ(element_idc(twin), 100595);
    EXPECT_EQ(to_slot(twin)->module_type, 595);
    EXPECT_EQ(twin->pmem, s->pmem) << "the twin reads the module's record";
    EXPECT_EQ(to_slot(s)->portmap_variant, 2);
    EXPECT_TRUE(s->flags & ELEM_KEEPS_CONFIG);
    ASSERT_NE(s->pmem, nullptr);
    EXPECT_EQ(s->pmem->nregs, static_cast<int32_t>(VKR_STATE_SIZE));
    EXPECT_EQ(st()[VKR_ST_PORT_COUNT], 4);
    ASSERT_NE(s->loader, nullptr);
    EXPECT_EQ(st()[VKR_ST_DNLD + VKR_DL_STATE], VKR_DNLD_IDLE);
    EXPECT_TRUE(testlog::contains("vx520_vkr_slot_plugin(1.4): TAVNM will READ configuration FROM linecard\n"));
    EXPECT_TRUE(testlog::contains("vx520_vkr_slot_plugin(1.4): GetAdmin response received\n"));
    // Mode 0: the user-OAM rows of both channels.
    for (uint32_t id : {28u, 29u}) {
        metamib_row *row = metamib_table_get_row(element_ifindex(s), id);
        EXPECT_NE(row, nullptr) << id;
        if (row)
            metamib_table_put_row(row);
    }
    // The four ports and their codes.
    for (int32_t p = 1; p <= 4; p++) {
        ASSERT_NE(port(p), nullptr) << p;
        EXPECT_EQ(sg_port_code(port(p)), p <= 2 ? 197 : 125) << p;
    }
    int32_t v = 0;
    EXPECT_EQ(ops(1)->getSupportsEfm(port(1), &v), 0);
    EXPECT_EQ(v, 2);
    ops(3)->getSupportsEfm(port(3), &v);
    EXPECT_EQ(v, 1);
}

TEST_F(Vkr10g, AModuleThatNeverAnswersTheGreetingHasNoTwin)
{
    start(R"(, "greet": 0)", VK_SLOT, false);
    EXPECT_TRUE(!s || !(s->flags & ELEM_PLUGGED_IN));
    EXPECT_EQ(slot_at(VK_TWIN), nullptr);
    EXPECT_TRUE(testlog::contains("timeout waiting for select=11"));
    m = nullptr;
}

// The mark is asked of the module each time, never taken from what its
// greeting left: a module swapped in without a gap the daemon could see
// shows its mark clear, and the poller plugs it in afresh and writes it.
// A module that does not answer gives no mark at all.
TEST_F(Vkr10g, TheMarkIsAskedOfTheModuleEachTime)
{
    start();
    poll_system();
    int mark = -1;
    ASSERT_EQ(vkr_slot_get_mark(s, &mark), 0);
    EXPECT_EQ(mark, 1);
    ASSERT_TRUE(s->flags & ELEM_MARK_READ);

    // A fresh module of the same board, never greeted.
    m->set(SIM_VKR_OID_NM_CONFIGURED, VK_INDEX, 0);
    mark = -1;
    ASSERT_EQ(vkr_slot_get_mark(s, &mark), 0);
    EXPECT_EQ(mark, 0);
    testlog::clear();
    poll_system();
    EXPECT_TRUE(testlog::contains("1.4 mark bit says module was swapped so pup'ing"));
    EXPECT_TRUE(testlog::contains("vx520_vkr_slot_plugin(1.4): TAVNM will WRITE configuration TO linecard\n"));
    s = slot_at(VK_SLOT);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->flags & ELEM_PLUGGED_IN);

    // Unanswered, the question gives nothing, whatever the record holds.
    st()[VKR_SO_NM_CONFIGURED] = 1;
    m->vfaults.unanswered = 1;
    mark = -1;
    EXPECT_EQ(vkr_slot_get_mark(s, &mark), -1);
    EXPECT_EQ(mark, -1);
}

// ---- writes queued for a module that goes ---------------------------------------------------------

// The handshake device is the slot's own address, where detection finds
// the module.
constexpr uint32_t VK_HANDSHAKE = 31 + VK_SLOT;
constexpr int VK_ALWAYS = 1 << 30;
constexpr uint32_t VK_OID_PORT_LIN = 0x03000010;
// The model the writes' steps reach.
sim_vkr_module *vk_model = nullptr;

class Vkr10gGone : public Vkr10g {
protected:
    // A client's LIN setting of port p (2 or 3), or of a port element, from
    // an RPC thread: stored, and queued for the poller.
    void queue_lin(int32_t p, int32_t value) { queue_lin_of(port(p), value); }
    void queue_lin_of(element *e, int32_t value)
    {
        static const uint32_t lin = find_csl_from_name("tqsTorvPortLIN");
        const location at = e->loc;
        const int32_t p = e->id;
        int r;
        mark_poller_thread(false);
        {
            ro_tree_write_locked hold;
            r = csl_integer_set(&at, lin, value, SET_OP_COMMIT, nullptr);
        }
        mark_poller_thread(true);
        EXPECT_EQ(r, 0) << p;
    }

    // Queues a step that runs between the writes.
    static void queue_step(int (*run)(writeq_entry *))
    {
        writeq_entry *job = alloc_writeq_entry();
        job->run = run;
        queue_writeq_entry(job);
    }

    static int send_failures() { return testlog::count("vkrSendMsg(1.4): error:SendHandshake"); }
};

// The module pulled in the middle of its replay: the first write that
// fails finds it gone, the writes after it are skipped, and detection takes
// it out.  Was: every write waited out the handshake (3 s each).
TEST_F(Vkr10gGone, WritesQueuedForAPulledModuleStopAtTheFirstFailure)
{
    start();
    poll_system();
    publish_copy();
    queue_lin(3, 2);
    queue_step([](writeq_entry *) { return sim_slot_empty(VK_SLOT, nullptr); });
    for (int32_t v : {3, 2, 3})
        for (int32_t p : {3, 4})
            queue_lin(p, v);
    m = nullptr;  // the pull takes the model
    card = nullptr;
    testlog::clear();
    process_writeq();
    EXPECT_EQ(send_failures(), 1);
    EXPECT_EQ(testlog::count("1.4: the module no longer answers"), 1);
    EXPECT_TRUE(module_gone(port(4)));
    EXPECT_TRUE(module_gone(slot_at(VK_TWIN))) << "the twin is the same module";
    ASSERT_NE(remote_slot(), nullptr);
    EXPECT_TRUE(module_gone(remote_slot())) << "the remote unit is reached through it";
    EXPECT_TRUE(module_gone(remote_slot()->children_map ? remote_slot()->children_map[1] : nullptr));
    EXPECT_FALSE(module_gone(remote_slot()->parent)) << "the virtual chassis is no module's";

    poll_system();
    EXPECT_EQ(slot_at(VK_SLOT), nullptr);
    EXPECT_EQ(slot_at(VK_TWIN), nullptr);
}

// A write that fails while the module still answers at its position leaves
// the writes after it to go; a module marked gone that detection finds
// there after all gets every stored setting again, and its mark.
TEST_F(Vkr10gGone, AModuleThatStillAnswersKeepsItsWrites)
{
    start();
    poll_system();
    publish_copy();
    vk_model = m;
    // Its handshake answers without ever granting the command window.
    queue_step([](writeq_entry *) {
        vk_model->faults.no_access = true;
        return 0;
    });
    queue_lin(3, 3);
    queue_step([](writeq_entry *) {
        vk_model->faults.no_access = false;
        return 0;
    });
    queue_lin(4, 2);
    size_t from = m->requests.size();
    testlog::clear();
    process_writeq();
    EXPECT_EQ(send_failures(), 1);
    EXPECT_FALSE(module_gone(s));
    ASSERT_EQ(commits(from).size(), 1u) << "port 4's";
    ASSERT_FALSE(commits(from)[0].objects.empty());
    EXPECT_EQ(commits(from)[0].objects[0].index, VK_INDEX + 4);

    // No answer at its address while the write fails: taken for gone.
    queue_step([](writeq_entry *) {
        sim_nack(TARGET_BACKPLANE, VK_HANDSHAKE, VK_ALWAYS);
        return 0;
    });
    queue_lin(3, 2);
    queue_step([](writeq_entry *) {
        sim_faults_clear(TARGET_BACKPLANE, VK_HANDSHAKE);
        return 0;
    });
    queue_lin(4, 3);
    from = m->requests.size();
    testlog::clear();
    process_writeq();
    EXPECT_EQ(send_failures(), 1);
    EXPECT_TRUE(module_gone(s));
    EXPECT_TRUE(commits(from).empty()) << "skipped";

    poll_system();
    EXPECT_TRUE(testlog::contains("1.4 answers after writes found it gone: its settings are written again"));
    EXPECT_FALSE(module_gone(s));
    from = m->requests.size();
    publish_copy();
    std::map<uint32_t, uint32_t> lin;  // port index: the LIN value written
    for (const sim_vkr_transaction &t : commits(from))
        for (const auto &o : t.objects)
            if (o.id == VK_OID_PORT_LIN)
                lin[o.index] = o.number();
    EXPECT_EQ(lin[VK_INDEX + 3], 2u) << "port 3's, stored and skipped, written again";
    EXPECT_EQ(lin[VK_INDEX + 4], 3u);
    vk_model = nullptr;
}

// A write to the remote unit that fails while the module answers asks what
// the module says of its far end: with the unit's management channel up the
// writes after it go; with the channel reported down the unit is taken for
// gone and its later writes are skipped (the module's own still go); with
// the channel up again every stored setting of the unit is written again.
// Was: each write to the unit tried on its own until detection dropped it.
TEST_F(Vkr10gGone, ARemoteUnitGoneBehindAModuleThatAnswersTakesNoWrites)
{
    constexpr uint32_t CHANNEL_UP = 3;
    constexpr uint32_t REMOTE_INDEX = 204000;  // chassis 2, slot 4
    start();
    for (int i = 0; i < 4 && !remote_slot(); i++)
        poll_system();
    element *r = remote_slot();
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(st()[VKR_SO_CHNL_STATE], CHANNEL_UP);
    element *rp = r->children_map ? r->children_map[3] : nullptr;
    ASSERT_NE(rp, nullptr);
    publish_copy();
    vk_model = m;
    auto lins = [this](size_t from) {
        std::map<uint32_t, uint32_t> lin;  // port index: the LIN value written
        for (const sim_vkr_transaction &t : commits(from))
            for (const auto &o : t.objects)
                if (o.id == VK_OID_PORT_LIN)
                    lin[o.index] = o.number();
        return lin;
    };
    static const auto refuse_one = [](writeq_entry *) {
        vk_model->faults.no_access = true;
        return 0;
    };
    static const auto grant = [](writeq_entry *) {
        vk_model->faults.no_access = false;
        return 0;
    };

    // The channel up: a failed write is no gone unit.
    queue_step(refuse_one);
    queue_lin_of(rp, 3);
    queue_step(grant);
    queue_lin_of(rp, 2);
    size_t from = m->requests.size();
    testlog::clear();
    process_writeq();
    EXPECT_EQ(testlog::count("says its far end is gone"), 0);
    EXPECT_FALSE(module_gone(rp));
    EXPECT_EQ(lins(from)[REMOTE_INDEX + 3], 2u) << "the write after the failed one went";

    // The module reports the unit's channel down: one failed write, the
    // unit's writes after it skipped, the module's own kept.
    st()[VKR_SO_CHNL_STATE] = 0;
    queue_step(refuse_one);
    queue_lin_of(rp, 3);
    queue_step(grant);
    for (int32_t v : {2, 3})
        queue_lin_of(rp, v);
    queue_lin(3, 2);
    from = m->requests.size();
    testlog::clear();
    process_writeq();
    EXPECT_EQ(testlog::count("error:SendHandshake"), 1);
    EXPECT_EQ(testlog::count("2.4: 1.4 says its far end is gone"), 1);
    EXPECT_TRUE(module_gone(rp));
    EXPECT_FALSE(module_gone(port(3))) << "the module itself answers";
    std::map<uint32_t, uint32_t> written = lins(from);
    EXPECT_EQ(written.count(REMOTE_INDEX + 3), 0u) << "skipped";
    EXPECT_EQ(written[VK_INDEX + 3], 2u);

    // The channel up again before detection dropped the unit.
    st()[VKR_SO_CHNL_STATE] = CHANNEL_UP;
    testlog::clear();
    poll_system();
    ASSERT_EQ(remote_slot(), r);
    EXPECT_TRUE(testlog::contains("2.4 answers after writes found it gone: its settings are written again"));
    EXPECT_FALSE(module_gone(rp));
    from = m->requests.size();
    publish_copy();
    process_writeq();
    EXPECT_EQ(lins(from)[REMOTE_INDEX + 3], 3u) << "the stored value, skipped, written again";
    vk_model = nullptr;
}

// ---- a module pulled during its plug-in or first polls ---------------------------------------------

// The line at which the module is pulled, once.
const char *vk_pull_at = nullptr;

void vk_pull_on(const testlog::Line &line)
{
    if (vk_pull_at && line.text.find(vk_pull_at) != std::string::npos) {
        vk_pull_at = nullptr;
        sim_slot_empty(VK_SLOT, nullptr);
    }
}

// The exchanges with the module or its remote unit that failed: a send
// waits out the handshake, a wait its answer.
int vk_failed_exchanges()
{
    int n = 0;
    for (const testlog::Line &l : testlog::lines())
        n += (l.text.find("vkrSendMsg(") != std::string::npos && l.text.find("): error:") != std::string::npos) ||
             l.text.find("timeout waiting for select") != std::string::npos;
    return n;
}

struct VkPullCase {
    const char *name;
    const char *at;  // the line at which the module goes
};

class Vkr10gPulled : public Vkr10gGone, public testing::WithParamInterface<VkPullCase> {
protected:
    void TearDown() override
    {
        testlog::on_line(nullptr);
        vk_pull_at = nullptr;
        Vkr10gGone::TearDown();
    }
};

// The module shows itself swapped and is plugged in afresh, and goes at a
// step of that plug-in or of its first poll: the first exchange that meets
// the absent module finds it gone, the rest of its plug-in, its ports'
// plug-ins and polls, its twin's and its remote unit's wait for the next
// pass, which takes it out.  Was: each of them waited out its own time-out.
TEST_P(Vkr10gPulled, TheFirstFailedExchangeEndsTheModulesWork)
{
    start();
    poll_system();
    m->set(SIM_VKR_OID_NM_CONFIGURED, VK_INDEX, 0);
    m = nullptr;  // the pull takes the model
    card = nullptr;
    vk_pull_at = GetParam().at;
    testlog::on_line(vk_pull_on);
    testlog::clear();
    poll_system();
    testlog::on_line(nullptr);
    ASSERT_EQ(vk_pull_at, nullptr) << "never logged: " << GetParam().at;
    EXPECT_TRUE(testlog::contains("1.4 mark bit says module was swapped so pup'ing"));
    EXPECT_EQ(vk_failed_exchanges(), 1);
    EXPECT_EQ(testlog::count("1.4: the module no longer answers"), 1);

    testlog::clear();
    poll_system();
    EXPECT_EQ(vk_failed_exchanges(), 0);
    EXPECT_EQ(slot_at(VK_SLOT), nullptr);
    EXPECT_EQ(slot_at(VK_TWIN), nullptr);
    EXPECT_GE(events("Slot 1.4 Module Out"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, Vkr10gPulled,
    testing::Values(VkPullCase{"Greeted", "(1.4): TAVNM will WRITE configuration TO linecard"},
                    VkPullCase{"ItsModuleIn", "(1.4): GetAdmin response received"},
                    VkPullCase{"FirstPoll", "(1.4.1): detected remote slot"},
                    VkPullCase{"RemoteUnitsPlugIn", "(2.4): Greet/Event msg sent"},
                    VkPullCase{"PortPlugIn", "XFP at 1.4.2 "}),
    [](const testing::TestParamInfo<VkPullCase> &info) { return std::string(info.param.name); });

// The module's address falls silent for a moment in its plug-in, after
// its Module In: taken for gone there, it is plugged in again in full once
// detection finds it answering, its twin and ports with it.  A failure
// while the address answers marks nothing and the plug-in goes on.
TEST_F(Vkr10gGone, AModuleFoundGoneInItsPlugInIsPluggedInAgainWhenItAnswers)
{
    start();
    poll_system();
    m->set(SIM_VKR_OID_NM_CONFIGURED, VK_INDEX, 0);
    testlog::on_line([](const testlog::Line &line) {
        if (line.text.find("(1.4): GetAdmin response received") != std::string::npos)
            sim_nack(TARGET_BACKPLANE, VK_HANDSHAKE, VK_ALWAYS);
    });
    testlog::clear();
    poll_system();
    testlog::on_line(nullptr);
    sim_faults_clear(TARGET_BACKPLANE, VK_HANDSHAKE);
    EXPECT_EQ(vk_failed_exchanges(), 1);
    EXPECT_EQ(testlog::count("1.4: the module no longer answers"), 1);

    testlog::clear();
    poll_system();
    EXPECT_TRUE(testlog::contains("1.4 answers after its plug-in found it gone so pup'ing"));
    EXPECT_EQ(vk_failed_exchanges(), 0);
    s = slot_at(VK_SLOT);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->flags & ELEM_PLUGGED_IN);
    EXPECT_FALSE(module_gone(s));
    ASSERT_NE(slot_at(VK_TWIN), nullptr);
    EXPECT_TRUE(slot_at(VK_TWIN)->flags & ELEM_PLUGGED_IN);
    poll_system();
    for (int32_t p = 1; p <= 4; p++)
        EXPECT_NE(port(p), nullptr) << p;

    // Unanswered while its address answers: not gone, and the plug-in
    // tried again at the next pass takes it.
    m->set(SIM_VKR_OID_NM_CONFIGURED, VK_INDEX, 0);
    m->vfaults.unanswered = 1;
    testlog::clear();
    poll_system();
    EXPECT_FALSE(testlog::contains("the module no longer answers"));
    poll_system();
    s = slot_at(VK_SLOT);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->flags & ELEM_PLUGGED_IN);
}

TEST_F(Vkr10g, OperRequestedEveryTwentySixthPoll)
{
    start(R"(, "mode": 1)");
    st()[VKR_ST_OPER_POLL_COUNTDOWN] = 25;
    size_t before = count_select(VK_SEL_GET_OPER);
    for (int i = 0; i < 25; i++)
        vx520_vkr_slot_poll(s);
    EXPECT_EQ(count_select(VK_SEL_GET_OPER), before);
    vx520_vkr_slot_poll(s);
    EXPECT_EQ(count_select(VK_SEL_GET_OPER), before + 1);
    EXPECT_EQ(st()[VKR_ST_OPER_POLL_COUNTDOWN], 25);
    for (int i = 0; i < 26; i++)
        vx520_vkr_slot_poll(s);
    EXPECT_EQ(count_select(VK_SEL_GET_OPER), before + 2);
}

TEST_F(Vkr10g, TheRolesDecideRedundancyUpgradesAndManagement)
{
    start(R"(, "mode": 1)");
    const struct {
        uint8_t mode;
        int32_t redundancy;
        int redundancy_rc;
        int32_t upgradable;
        int manageable;
    } cases[] = {
        {0, 3, 0, 2, 1}, {1, 1, -94, 1, 1}, {2, 1, -94, 1, 1}, {4, 3, 0, 1, 0}, {5, 1, -94, 1, 1}, {6, 1, -94, 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        st()[VKR_SO_DIP] = c.mode;
        int32_t v = 0;
        EXPECT_EQ(slot_ops(s)->getRedundancy(s, &v, GET_OP_OPER), c.redundancy_rc);
        EXPECT_EQ(v, c.redundancy);
        EXPECT_EQ(slot_ops(s)->getRedundancy(s, &v, GET_OP_DEFAULT), -100);
        EXPECT_EQ(slot_ops(s)->getRedundancy(s, &v, GET_OP_ADMIN), -94);
        slot_ops(s)->getUpgradable(s, &v, GET_OP_OPER);
        EXPECT_EQ(v, c.upgradable);
        EXPECT_EQ(s->ops->get_manageable(s), c.manageable);
    }
}

// ---- the setting table ---------------------------------------------------------------------------------

TEST_F(Vkr10g, ResetRefusalsAndTheTwoResetObjects)
{
    start();
    EXPECT_EQ(slot_ops(s)->setReset(s, 7, SET_OP_CHECK), -96);
    EXPECT_EQ(module_msg_of(s), "") << "no text on the poller";
    EXPECT_EQ(off_poller([&] { return slot_ops(s)->setReset(s, 7, SET_OP_CHECK); }), -96);
    EXPECT_EQ(module_msg_of(s), "Reset warm not supported.\n");
    EXPECT_EQ(slot_ops(s)->setReset(s, 7, SET_OP_SUPPORTED), -95);
    EXPECT_EQ(slot_ops(s)->setReset(s, 5, SET_OP_SUPPORTED), 0);
    EXPECT_EQ(slot_ops(s)->setReset(s, 7, SET_OP_COMMIT), -1);

    sbfree(&s->msg);
    s->loader->state = LOADER_SESSION_LOADING;
    EXPECT_EQ(off_poller([&] { return slot_ops(s)->setReset(s, 5, SET_OP_CHECK); }), -96);
    EXPECT_EQ(module_msg_of(s), "Reset not allowed while loader in transferring state.\n");
    s->loader->state = 0;
    EXPECT_EQ(slot_ops(s)->setReset(s, 5, SET_OP_CHECK), 0);

    size_t from = m->requests.size();
    EXPECT_EQ(slot_ops(s)->setReset(s, 5, SET_OP_COMMIT), 0);
    std::vector<sim_vkr_transaction> c = commits(from);
    ASSERT_EQ(c.size(), 1u);
    ASSERT_EQ(c[0].objects.size(), 2u);
    EXPECT_EQ(c[0].objects[0].id, 0x01000009u);
    EXPECT_EQ(c[0].objects[0].index, 204000u);
    EXPECT_EQ(c[0].objects[0].number(), 5u);
    EXPECT_EQ(c[0].objects[1].index, VK_INDEX);
    EXPECT_EQ(c[0].objects[1].number(), 5u);
    EXPECT_EQ(card->resets, 1u);

    // The twin resets the module it belongs to.
    element *twin = slot_at(VK_TWIN);
    ASSERT_NE(twin, nullptr);
    from = m->requests.size();
    EXPECT_EQ(slot_ops(twin)->setReset(twin, 5, SET_OP_COMMIT), 0);
    c = commits(from);
    ASSERT_EQ(c.size(), 1u);
    ASSERT_EQ(c[0].objects.size(), 2u);
    EXPECT_EQ(c[0].objects[1].index, VK_INDEX);
}

TEST_F(Vkr10g, StartingTheGeneratorSendsItsWholeConfiguration)
{
    start();
    generator_stopped(2);
    const std::vector<uint8_t> da = {1, 2, 3, 4, 5, 6}, sa = {7, 8, 9, 10, 11, 12}, tag = {0x81, 0, 0, 5};
    std::vector<uint8_t> headers(48);
    for (size_t i = 0; i < headers.size(); i++)
        headers[i] = static_cast<uint8_t>(0x40 + i);
    EXPECT_EQ(ops(2)->setTrafficGenDa(port(2), test_octets(da.size(), da).os(), SET_OP_COMMIT), 0);
    EXPECT_EQ(ops(2)->setTrafficGenSa(port(2), test_octets(sa.size(), sa).os(), SET_OP_COMMIT), 0);
    EXPECT_EQ(ops(2)->setTrafficGenTag(port(2), test_octets(tag.size(), tag).os(), SET_OP_COMMIT), 0);
    EXPECT_EQ(ops(2)->setTrafficGenHeaders(port(2), test_octets(headers.size(), headers).os(), SET_OP_COMMIT), 0);
    EXPECT_EQ(ops(2)->setTrafficGenFrameSize(port(2), 512, SET_OP_COMMIT), 0);
    EXPECT_EQ(ops(2)->setTrafficGenFrameCount(port(2), 70000, SET_OP_COMMIT), 0);
    size_t from = m->requests.size();
    EXPECT_TRUE(commits(from).empty()) << "cache only until the start";

    EXPECT_EQ(ops(2)->setTrafficGenAction(port(2), 2, SET_OP_SUPPORTED), 0);
    EXPECT_EQ(ops(2)->setTrafficGenAction(port(2), 2, SET_OP_COMMIT), 0);
    std::vector<sim_vkr_transaction> c = commits(from);
    ASSERT_EQ(c.size(), 1u);
    const std::vector<sim_vkr_item> &o = c[0].objects;
    ASSERT_EQ(o.size(), 12u);
    const uint32_t order[] = {0x0a000009, 0x0a00000a, 0x0a00000b, 0x0a00000c, 0x0a00000d, 0x0a00000e,
                              0x0a000002, 0x0a000003, 0x0a000004, 0x0a000005, 0x0a000006, 0x0a000001};
    for (size_t i = 0; i < o.size(); i++) {
        EXPECT_EQ(o[i].id, order[i]) << i;
        EXPECT_EQ(o[i].index, VK_INDEX + 2) << i;
    }
    std::vector<uint8_t> want = da;
    want.insert(want.end(), sa.begin(), sa.end());
    want.insert(want.end(), tag.begin(), tag.end());
    want.insert(want.end(), headers.begin(), headers.end());
    EXPECT_EQ(o[0].value, want);
    EXPECT_EQ(o[4].value.size(), 4u);
    EXPECT_EQ(o[6].number(), 512u);
    EXPECT_EQ(o[8].number(), 70000u);
    EXPECT_EQ(o[11].number(), 2u);
    EXPECT_EQ(admin(2)[VKR_PA_TG_ACTION], 2);
}

TEST_F(Vkr10g, GeneratorSettingsAreRefusedWhileItRunsOrWithWrongLengths)
{
    start();
    generator_stopped(1);
    const struct {
        const char *what;
        int (*set)(element *, const MIB_OctetString *, int);
        size_t wrong;
        const char *text;
    } rows[] = {
        {"DA", ops(1)->setTrafficGenDa, 5, "Not a valid MAC address length.\n"},
        {"SA", ops(1)->setTrafficGenSa, 7, "Not a valid MAC address length.\n"},
        {"tag", ops(1)->setTrafficGenTag, 3, "Not a valid tag length.\n"},
        {"headers", ops(1)->setTrafficGenHeaders, 47, "Not a valid header length.\n"},
        {"pattern", ops(1)->setTrafficGenPattern, 5, "Not a valid pattern length.\n"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        sbfree(&port(1)->msg);
        test_octets bad(r.wrong, std::vector<uint8_t>(r.wrong, 1));
        EXPECT_EQ(off_poller([&] { return r.set(port(1), bad.os(), SET_OP_CHECK); }), -95);
        EXPECT_EQ(module_msg_of(port(1)), r.text);
    }
    // Running: every setting of the generator, the numbers too.
    oper(1)[VKR_PO_TG_ACTION] = 2;
    sbfree(&port(1)->msg);
    test_octets da(6, std::vector<uint8_t>(6, 1));
    EXPECT_EQ(off_poller([&] { return ops(1)->setTrafficGenDa(port(1), da.os(), SET_OP_CHECK); }), -96);
    EXPECT_EQ(module_msg_of(port(1)), "traffic-gen-10 config not allowed if action = start.\n");
    EXPECT_EQ(ops(1)->setTrafficGenFrameSize(port(1), 64, SET_OP_CHECK), -96);
    EXPECT_EQ(ops(1)->setTrafficGenInterPacketGap(port(1), 64, SET_OP_CHECK), -96);
    EXPECT_EQ(ops(1)->setTrafficGenDaType(port(1), 2, SET_OP_CHECK), -96);
    EXPECT_EQ(ops(1)->setTrafficGenAction(port(1), 3, SET_OP_CHECK), 0) << "the action itself stops it";

    // Values the module did not report are not supported.
    admin(1)[VKR_PA_TG_DA_TYPE] = 1;
    put_be32(admin(1) + VKR_PA_TG_FRAME_COUNT, 0xFFFFFFFF);
    admin(1)[VKR_PA_TG_ACTION] = 1;
    EXPECT_EQ(ops(1)->setTrafficGenDaType(port(1), 2, SET_OP_SUPPORTED), -95);
    EXPECT_EQ(ops(1)->setTrafficGenFrameCount(port(1), 5, SET_OP_SUPPORTED), -95);
    EXPECT_EQ(ops(1)->setTrafficGenAction(port(1), 2, SET_OP_SUPPORTED), -95);
}

TEST_F(Vkr10g, PortSettingsAndWhatTheySend)
{
    start();
    size_t from = m->requests.size();
    EXPECT_EQ(ops(3)->setLIN(port(3), 3, SET_OP_COMMIT), 0);
    std::vector<sim_vkr_transaction> c = commits(from);
    ASSERT_EQ(c.size(), 1u);
    ASSERT_EQ(c[0].objects.size(), 2u);
    EXPECT_EQ(c[0].objects[0].id, 0x03002778u);
    EXPECT_EQ(c[0].objects[0].number(), 2u);
    EXPECT_EQ(c[0].objects[1].id, 0x03000010u);
    EXPECT_EQ(c[0].objects[1].index, VK_INDEX + 3);

    EXPECT_EQ(ops(3)->setThreshold(port(3), 10000, SET_OP_CHECK), 0);
    EXPECT_EQ(off_poller([&] { return ops(3)->setThreshold(port(3), 10001, SET_OP_CHECK); }), -96);
    EXPECT_EQ(module_msg_of(port(3)), "") << "without text";
    EXPECT_EQ(ops(1)->setThreshold(port(1), 100, SET_OP_SUPPORTED), -95);

    from = m->requests.size();
    EXPECT_EQ(slot_ops(s)->setCountersState(s, 2, SET_OP_SUPPORTED), -95);
    EXPECT_EQ(slot_ops(s)->setCountersState(s, 3, SET_OP_COMMIT), 0);
    c = commits(from);
    ASSERT_EQ(c.size(), 1u);
    ASSERT_EQ(c[0].objects.size(), 4u);
    for (uint32_t k = 0; k < 4; k++)
        EXPECT_EQ(c[0].objects[k].index, VK_INDEX + k + 1);

    // Preferred ports: SFP+ stored as the port, XFP sent as the port chosen.
    from = m->requests.size();
    EXPECT_EQ(ops(3)->setPreferred(port(3), 2, SET_OP_SUPPORTED), 0);
    EXPECT_EQ(ops(1)->setPreferred(port(1), 2, SET_OP_SUPPORTED), -95);
    EXPECT_EQ(ops(4)->setPreferred(port(4), 3, SET_OP_COMMIT), 0);
    int32_t v = 0;
    EXPECT_EQ(ops(4)->getPreferred(port(4), &v, GET_OP_ADMIN), 0);
    EXPECT_EQ(v, 3);
    ops(3)->getPreferred(port(3), &v, GET_OP_ADMIN);
    EXPECT_EQ(v, 2);
    EXPECT_EQ(ops(2)->setSelectLink(port(2), 2, SET_OP_COMMIT), 0);
    EXPECT_EQ(ops(3)->setSelectLink(port(3), 2, SET_OP_SUPPORTED), -95);
    c = commits(from);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].objects[0].number(), 4u);
    EXPECT_EQ(c[1].objects[0].id, 0x01002711u);
    EXPECT_EQ(c[1].objects[0].index, VK_INDEX);
    EXPECT_EQ(c[1].objects[0].number(), 1u);

    // The measurement functions carry their values with the action.
    from = m->requests.size();
    EXPECT_EQ(ops(2)->setPerfMonAction(port(2), 5, SET_OP_SUPPORTED), -95);
    EXPECT_EQ(ops(2)->setPerfMonSize(port(2), 256, SET_OP_COMMIT), 0);
    EXPECT_EQ(ops(2)->setPerfMonAction(port(2), 3, SET_OP_COMMIT), 0);
    EXPECT_EQ(ops(2)->setLossGainAction(port(2), 3, SET_OP_COMMIT), 0);
    c = commits(from);
    ASSERT_EQ(c.size(), 2u);
    ASSERT_EQ(c[0].objects.size(), 3u);
    EXPECT_EQ(c[0].objects[0].number(), 256u);
    EXPECT_EQ(c[0].objects[2].id, 0x0c000001u);
    ASSERT_EQ(c[1].objects.size(), 2u);
    EXPECT_EQ(c[1].objects[1].id, 0x0b000001u);

    EXPECT_EQ(ops(1)->setAutoNegotiation(port(1), 3, SET_OP_SUPPORTED), -95);
    EXPECT_EQ(ops(1)->getSpeed(port(1), &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(ops(1)->getSpeed(port(1), &v, GET_OP_JUMPER), -94);
}

TEST_F(Vkr10g, AnUnmanageableModuleRefusesAndAnUnknownObjectIsRefused)
{
    start();
    EXPECT_EQ(vkr_set_int_object(port(1), 3, SET_OP_SUPPORTED, 0x03999999), -95);
    EXPECT_EQ(vkr_set_int_object(s, 3, SET_OP_SUPPORTED, 0x01999999), -95);
    s->flags = (s->flags | ELEM_MANAGEABLE_CACHED) & ~ELEM_MANAGEABLE;
    EXPECT_EQ(ops(3)->setEnable(port(3), 3, SET_OP_SUPPORTED), -95);
    s->flags &= ~ELEM_MANAGEABLE_CACHED;
}

// ---- pluggable writes -----------------------------------------------------------------------------------

TEST_F(Vkr10g, PluggableWritesCommitTheTunableValues)
{
    start();
    size_t from = m->requests.size();
    const uint8_t chnl[] = {0x01, 0x2C};
    EXPECT_EQ(ops(1)->setPluggablesData(port(1), 0, 112, chnl, 2), 2);
    std::vector<sim_vkr_transaction> c = commits(from);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].objects[0].id, 0x03002779u);
    EXPECT_EQ(c[0].objects[0].number(), 300u);

    const struct {
        int page, offset, length;
        const char *log;
    } refused[] = {
        {0, 100, 2, "1.4.1: vx520_vkr_port_set_pluggables_data offset 100 not supported"},
        {1, 112, 2, "1.4.1: vx520_vkr_port_set_pluggables_data only supports page 0"},
        {0, 256, 1, "1.4.1: vx520_vkr_port_set_pluggables_data bad offset 256"},
        {0, 255, 2, "1.4.1: vx520_vkr_port_set_pluggables_data bad offset+len 255+2"},
    };
    for (const auto &r : refused) {
        SCOPED_TRACE(r.log);
        testlog::clear();
        from = m->requests.size();
        EXPECT_EQ(ops(1)->setPluggablesData(port(1), r.page, r.offset, chnl, r.length), 0);
        EXPECT_TRUE(testlog::contains(r.log));
        EXPECT_TRUE(commits(from).empty());
    }
    EXPECT_EQ(ops(1)->setPluggablesData(port(1), 0, 112, chnl, 0), 0);

    // The password goes to the module but into no log line.
    const uint8_t pswd[] = {0x12, 0x34, 0x56, 0x78};
    ASSERT_EQ(rm_slot_set_rm_trace(s, "mgtcommit", 9, SET_OP_COMMIT), 0);
    testlog::clear();
    from = m->requests.size();
    EXPECT_EQ(ops(1)->setPluggablesData(port(1), 0, 123, pswd, 4), 4);
    c = commits(from);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].objects[0].id, 0x0300277au);
    EXPECT_EQ(c[0].objects[0].number(), 0x12345678u);
    EXPECT_TRUE(testlog::contains("PortTunablePswd")) << "the commit is traced";
    for (const char *digits : {"12345678", "305419896"})
        EXPECT_FALSE(testlog::contains(digits)) << digits;
}

// ---- LEDs -----------------------------------------------------------------------------------------------

TEST_F(Vkr10g, LedsAreRowsOfTheModuleTableSwappedInPairs)
{
    start();
    element *twin = slot_at(VK_TWIN);
    ASSERT_NE(twin, nullptr);
    const struct {
        element *e;
        int led;
        const char *row;
    } cases[] = {
        {s, 1, "row 3"}, {s, 2, "row 2"}, {s, 7, "row 9"}, {s, 8, "row 8"}, {twin, 1, "row 0"}, {twin, 2, "row 1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.e == s ? "main " : "twin ") + std::to_string(c.led));
        char text[64] = {};
        slot_ops(c.e)->getLedDescription(c.e, c.led, text, sizeof text);
        EXPECT_STREQ(text, c.row);
    }
    // Colours above 7 lose 6: row 9 holds 10.
    int32_t colour = -1;
    slot_ops(s)->getLedColor(s, 7, &colour);
    EXPECT_EQ(colour, 4);
    slot_ops(s)->getLedColor(s, 1, &colour);
    EXPECT_EQ(colour, 4) << "row 3 holds 4";
    colour = -1;
    slot_ops(s)->getLedColor(s, 9, &colour);
    EXPECT_EQ(colour, -1) << "nothing beyond the table";
}

// ---- remote units ---------------------------------------------------------------------------------------

TEST_F(Vkr10g, ARemoteUnitBehindPortOneAndItsLastGasp)
{
    start();
    for (int i = 0; i < 3 && !remote_slot(); i++)
        poll_system();
    element *r = remote_slot();
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->loc.text, "2.4");
    EXPECT_TRUE(port(1)->flags & ELEM_REMOTE_PEER);
    EXPECT_EQ(port(1)->remote_chassis_offset, 0);
    ASSERT_NE(r->children_map, nullptr);
    element *rp1 = r->children_map[1];
    ASSERT_NE(rp1, nullptr);
    EXPECT_EQ(rp1->remote_link, port(1));
    EXPECT_EQ(port(1)->remote_link, rp1);
    // A remote unit is not reset on its own, nor upgraded.
    EXPECT_EQ(slot_ops(r)->setReset(r, 5, SET_OP_SUPPORTED), -95);
    int32_t v = 0;
    slot_ops(r)->getUpgradable(r, &v, GET_OP_OPER);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(r->children_map[1]->ops->plugout, vx520_vkr_port_plugout);

    // The trunk goes down with the last-gasp flag up.
    m->set(SIM_VKR_OID_CHNL_FLAGS, VK_INDEX + 1, SIM_VKR_LAST_GASP);
    m->set(SIM_VKR_OID_CHNL_STATE, VK_INDEX + 1, 1);
    m->report({{SIM_VKR_OID_CHNL_STATE, VK_INDEX + 1}, {SIM_VKR_OID_CHNL_FLAGS, VK_INDEX + 1}});
    for (int i = 0; i < 3 && remote_slot(); i++)
        poll_system();
    EXPECT_EQ(remote_slot(), nullptr);
    EXPECT_FALSE(port(1)->flags & ELEM_REMOTE_PEER);
    EXPECT_EQ(port(1)->remote_link, nullptr);
    EXPECT_EQ(events("Last gasp"), 1);
}

TEST_F(Vkr10g, ARepeaterBehindACoModuleIsReportedEveryPoll)
{
    start(R"(, "remote_mode": 5)");
    for (int i = 0; i < 3 && !remote_slot(); i++)
        poll_system();
    element *r = remote_slot();
    ASSERT_NE(r, nullptr);
    testlog::clear();
    vx520_vkr_slot_poll(r);
    vx520_vkr_slot_poll(r);
    EXPECT_EQ(testlog::count("Repeater not standalone: Local (1.4): CO single CPE, Repeater(2.4)\n"), 2);

    // The other pairings, by the modes of the two ends.
    const struct {
        uint8_t local, remote;
        const char *text;
    } cases[] = {
        {0, 2, "CO-CO link (1.4/2.4)\n"},
        {4, 6, "CPE-CPE link (1.4/2.4)\n"},
        {3, 4, "Mode setting undefined (1.4)\n"},
        {1, 7, "Mode setting undefined (2.4)\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        st()[VKR_SO_DIP] = c.local;
        r->pmem->bank[VKR_SO_DIP] = c.remote;
        testlog::clear();
        vx520_vkr_slot_poll(r);
        EXPECT_EQ(testlog::count(c.text), 1);
    }
    st()[VKR_SO_DIP] = 0;
}

// ---- port polls -----------------------------------------------------------------------------------------

TEST_F(Vkr10g, EachModuleGatesItsOwnPortsOnItsPortOnePoll)
{
    // B: mode 2 with channel 1 down, so its port 1 is never detected.
    build_kit(R"({"chassis": {"kind": "sbt", "board_id": 2, "revision": 1, "slots": 4},
                  "management_slot": 1,
                  "slots": [{"slot": 1, "board_id": 457, "revision": 1},
                            {"slot": 4, "board_id": 595, "revision": 1,
                             "model": {"name": "vx520_vkr", "configured": 1, "mode": 2, "channel1": 0}}]})");
    ASSERT_FALSE(HasFatalFailure());
    card = sim_vx520_vkr_of_slot(VK_SLOT);
    m = card->vkr.get();
    start_daemon(false);
    ASSERT_FALSE(HasFatalFailure());
    s = slot_at(VK_SLOT);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(port(1), nullptr);
    ASSERT_NE(port(3), nullptr);
    // Another module's failing port 1 leaves B's result word alone.
    put_be32(st() + VKR_ST_END, 0);
    size_t before = m->requests.size();
    EXPECT_EQ(port(3)->ops->poll(port(3)), 0);
    EXPECT_GT(m->requests.size(), before) << "B's port 3 asked the module";
    // B's own result word gates B's ports.
    put_be32(st() + VKR_ST_END, static_cast<uint32_t>(-1));
    before = m->requests.size();
    EXPECT_EQ(port(3)->ops->poll(port(3)), -1);
    EXPECT_EQ(m->requests.size(), before);
    put_be32(st() + VKR_ST_END, 0);
    m = nullptr;
}

// ---- port getters ----------------------------------------------------------------------------------------

TEST_F(Vkr10g, PortGettersFollowTheJumpersAndTheCache)
{
    start();
    int32_t v = 0;
    // Protocol: trunk 1 by SW2_5, trunk 2 by SW2_7.
    st()[VKR_SO_DIP + 1] = 0x10;
    EXPECT_EQ(ops(1)->getProto(port(1), &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 38);
    ops(2)->getProto(port(2), &v, GET_OP_OPER);
    EXPECT_EQ(v, 39);
    ops(3)->getProto(port(3), &v, GET_OP_JUMPER);
    EXPECT_EQ(v, 39);
    EXPECT_EQ(ops(1)->getProto(port(1), &v, GET_OP_ADMIN), -90);
    EXPECT_EQ(ops(1)->getProto(port(1), &v, GET_OP_DEFAULT), -100);

    // LIN: the jumper in modes 0 and 4.
    st()[VKR_SO_DIP] = 0x40;
    EXPECT_EQ(ops(2)->getLIN(port(2), &v, GET_OP_JUMPER), 0);
    EXPECT_EQ(v, 3);
    st()[VKR_SO_DIP] = 0x41;
    EXPECT_EQ(ops(2)->getLIN(port(2), &v, GET_OP_DEFAULT), -100);
    st()[VKR_SO_DIP] = 0;

    EXPECT_EQ(ops(1)->getThreshold(port(1), &v, GET_OP_ADMIN), -94);
    EXPECT_EQ(ops(4)->getThreshold(port(4), &v, GET_OP_DEFAULT), 0);
    EXPECT_EQ(v, 10000);
    EXPECT_EQ(ops(4)->getThreshold(port(4), &v, GET_OP_JUMPER), -94);
    ops(3)->getPreferred(port(3), &v, GET_OP_DEFAULT);
    EXPECT_EQ(v, 3);
    ops(4)->getPreferred(port(4), &v, GET_OP_DEFAULT);
    EXPECT_EQ(v, 2);

    uint32_t mode = 9;
    EXPECT_EQ(bitGet(slot_at(VK_TWIN), SLOT_MODE, 0, &mode, GET_OP_JUMPER), 0);
    EXPECT_EQ(mode, 0u);
    EXPECT_EQ(s->dip_count, 16);
}

// Nothing on the port's path reaches the SFP: the module keeps its copy.
TEST_F(Vkr10g, AQuirkReadsNothingWhereNoPathReachesTheSfp)
{
    start();
    expect_quirks_reach_nothing(port(1));
}

}  // namespace
