// The polls of remote-managed modules in the kit's daemon core: the test
// family of the slot-context tests with the polls and the hooks most
// families install, against the "rm" model changed through its control
// channel; traps are read from their "|TRAP|" dump on standard error.
#include "sbtd/slots/rm/rm.h"

#include "../rm_slot/rm_slot_family.h"

#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/poller.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/csl/csl.h"
#include "sbtd/csl/writeq.h"
#include "simhw/control.h"
#include "simhw/modules/rm.h"
#include "sbtd/slots/rm/tests/rm_board.h"
#include "kit_fixture.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The family's port records: the statistics time stamp of ports 1-6.
uint8_t rp_stamps[RM_IMG_PORTS + 1][4];
bool rp_if_status_allowed = false;

uint8_t *rp_port_stamp(element *port)
{
    return port->id >= 1 && port->id <= RM_IMG_PORTS && !isRemote(port) ? rp_stamps[port->id] : nullptr;
}
int rp_port_to_interface(element *port, uint8_t *out)
{
    *out = static_cast<uint8_t>(port->id);
    return 0;
}
int rp_is_port_poll_allowed(element *port, int kind)
{
    return kind == 1 ? rp_if_status_allowed : rm_ops_IsPortPollAllowed(port, kind);
}

const RmHooks rp_hooks = [] {
    RmHooks h = slt_hooks;
    h.PortToInterface = rp_port_to_interface;
    h.PortToPortNum = rm_ops_PortToPortNum;
    h.CheckSfpChanged = rm_ops_CheckSfpChanged;
    h.IsPortPollAllowed = rp_is_port_poll_allowed;
    return h;
}();
const RmFamily rp_family = {&rp_hooks, nullptr, rp_port_stamp};

// The trunk cages of ports 1 and 2: present from the general bytes, the
// re-read bit of their change state.
#define RP_ROW(f, r, b, i, m, k) {.func = (f), .reg = (r), .bit = (b), .idx = (i), .max = (m), .flags = (k), .value = 0}
const BitEntry rp_bits[] = {
    {.func = FUNC_FOLLOW, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = BIT_FOLLOW, .value = 0, .follow = slt_bits},
    RP_ROW(PORT_SFP_CHANGED, RM_BLOCK + RM_SFP_CHANGE, 4, 1, 4, BIT_KIND_POPER | BIT_STRIDE_REG),
    RP_ROW(PORT_PO_PRESENT, RM_IMG_LOCREM_STATUS + 2, 5, 1, 0, BIT_KIND_POPER),
    RP_ROW(PORT_PO_PRESENT, RM_IMG_LOCREM_STATUS + 2, 2, 2, 0, BIT_KIND_POPER),
    RP_ROW(FUNC_END, 0, 0, 0, 0, 0),
};

const ElementOps rp_slot_ops = [] {
    ElementOps ops = slt_slot_ops;
    ops.poll = rm_slot_poll;
    return ops;
}();
const ElementOps rp_port_elem_ops = [] {
    ElementOps ops = slt_port_elem_ops;
    ops.poll = rm_port_poll;
    return ops;
}();
const PortOps rp_port_ops = [] {
    PortOps ops = default_port_ops;
    ops.getPluggablesData = rm_port_get_pluggables_data;
    ops.setThreshold = rm_port_set_threshold;
    ops.getThreshold = rm_port_get_threshold;
    return ops;
}();
const port_driver rp_port_driver = {&rp_port_elem_ops, &rp_port_ops};
const port_override rp_overrides[] = {
    {.port = 1, .variant = 0, .code_source = PORT_CODE_OWN_BYTE, .code = 125, .driver = &rp_port_driver},
    {.port = 2, .variant = 0, .code_source = PORT_CODE_OWN_BYTE, .code = 125, .driver = &rp_port_driver},
    {.port = 0, .variant = 0, .code_source = PORT_CODE_OWN_BYTE, .code = 1, .driver = &rp_port_driver},
    {.port = PORT_OVERRIDE_END, .variant = 0, .code_source = 0, .code = 0, .driver = nullptr},
};

const slot_driver rp_driver = [] {
    slot_driver d = slt_driver;
    d.elem_ops = &rp_slot_ops;
    d.bits = rp_bits;
    d.overrides = rp_overrides;
    d.rm_family = &rp_family;
    d.far_end = rm_far_end;
    return d;
}();

using rp_bytes = std::vector<uint8_t>;

// An identification page: 128 bytes from 1, byte 92 as given.
std::string rp_a0_hex(uint8_t byte92)
{
    std::string hex;
    char b[4];
    for (int i = 0; i < RM_PLUGGABLE_PAGE_SIZE; i++) {
        snprintf(b, sizeof b, "%02X ", i == 92 ? byte92 : static_cast<uint8_t>(i + 1));
        hex += b;
    }
    return hex;
}

// The traps dumped on a captured standard error ("|TRAP|" lines: severity,
// time stamp, text, then the trap's quoted objects) as "severity text".
std::vector<std::string> rp_traps(const std::string &err)
{
    std::vector<std::string> out;
    const std::string mark = "|TRAP|";
    constexpr size_t stamp = 16;  // "Dec 15 13:07:06 "
    for (size_t at = err.find(mark); at != std::string::npos; at = err.find(mark, at + 1)) {
        size_t end = err.find('\n', at);
        std::string line = err.substr(at + mark.size(), end == std::string::npos ? end : end - at - mark.size());
        line = line.substr(line.find_first_not_of(' '));
        size_t bar = line.find('|');
        if (bar == std::string::npos || line.size() < bar + 1 + stamp)
            continue;
        std::string text = line.substr(bar + 1 + stamp);
        text = text.substr(0, text.find(" \""));
        if (!text.empty() && text.back() == ',')
            text.pop_back();
        out.push_back(line.substr(0, bar) + " " + text);
    }
    return out;
}

class RmPollKit : public KitTest {
protected:
    rm_board::scope board;
    sim_rm_block *m = nullptr;
    element *s = nullptr;
    module_row row{};

    // The model in slot 5, taken over by the polling family.
    void start(const std::string &params = "", const std::string &slot_extra = "")
    {
        build_kit(R"({"chassis": {"kind": "sbt", "board_id": 1, "slots": 16}, "management_slot": 1,
                      "slots": [{"slot": 1, "board_id": 457, "revision": 1},
                                {"slot": 5, "board_id": 370, "model": {"name": "rm")" +
                  params + "}" + slot_extra + "}]}");
        ASSERT_FALSE(HasFatalFailure());
        m = sim_rm_of(SLT_SLOT);
        ASSERT_NE(m, nullptr);
        memset(rp_stamps, 0, sizeof rp_stamps);
        rp_if_status_allowed = false;
        start_daemon(false);
        ASSERT_FALSE(HasFatalFailure());
        s = slot_at(SLT_SLOT);
        ASSERT_NE(s, nullptr);
        row = *to_slot(s)->row;
        row.driver = &rp_driver;
        adopt(s);
        passes(1);
        ASSERT_NE(port_at(SLT_SLOT, 1), nullptr);
        testlog::clear();
    }

    void adopt(element *e) { ASSERT_TRUE(slt_adopt(e, &row)); }

    void passes(int n)
    {
        for (int i = 0; i < n; i++)
            poll_system();
    }

    int slot_poll(element *e)
    {
        con_open(e, CON_ID_REGS);
        int rc = rm_slot_poll(e);
        con_close();
        return rc;
    }

    int port_poll(element *p)
    {
        con_open(p->parent, CON_ID_REGS);
        int rc = rm_port_poll(p);
        con_close();
        return rc;
    }

    void control(const std::string &req)
    {
        std::string reply = sim_control_request(req);
        ASSERT_EQ(reply.find("error"), std::string::npos) << reply;
    }

    void control_write(const char *unit, int offset, const char *bytes)
    {
        control(std::string(R"({"op": "write", "device": "slot 5/)") + unit + R"(", "offset": )" +
                std::to_string(offset) + R"(, "bytes": ")" + bytes + R"("})");
    }

    // The CO with its trunk up, its OAM stable and its peer's board id read.
    void oam_stable(void)
    {
        control_write("rm-co", SIM_RM_LOCREM + SIM_RM_TRUNK_BYTE, "01");
        control_write("rm-co", SIM_RM_LOCREM + SIM_RM_OAM_BYTE, "08");
        ASSERT_EQ(slot_poll(s), 0);
        ASSERT_TRUE(RmOamIsStable(s));
    }

    element *remote_slot(void)
    {
        element *c = GetChassisAtIndex(poller_tree, 2, 1);
        if (!c)
            return nullptr;
        location loc;
        calc_element_loc(&loc, c, ELEMENT_SLOT, SLT_SLOT, 1);
        return GetElementAt(poller_tree, &loc);
    }

    element *remote_port(element *rs, int32_t n)
    {
        location loc;
        calc_element_loc(&loc, rs, ELEMENT_PORT, n, 1);
        return GetElementAt(poller_tree, &loc);
    }

    // The peer's slot behind port 1, taken over like the CO.
    element *bring_remote(void)
    {
        oam_stable();
        passes(1);
        element *rs = remote_slot();
        if (rs) {
            adopt(rs);
            passes(1);
        }
        return rs;
    }

    // Requests the model took of command cmd (any side when side < 0).
    int frames_of(uint8_t cmd, int side = -1)
    {
        int n = 0;
        for (const rp_bytes &f : m->frames)
            if (f.size() > 4 && f[1] == cmd && (side < 0 || f[4] == side))
                n++;
        return n;
    }

    static rp_bytes pbytes(element *e, uint32_t at, uint32_t n)
    {
        return rp_bytes(e->pmem->bank + at, e->pmem->bank + at + n);
    }

    void TearDown() override
    {
        if (poller_tree && poller_tree->root && s && get_rm(slot_at(SLT_SLOT))) {
            get_rm(s)[RM_REMOTE_BOARD_ID] = 0;
            passes(2);
        }
        s = nullptr;
        KitTest::TearDown();
    }
};

// ---- status window ---------------------------------------------------------------------------

TEST_F(RmPollKit, LastGaspRaisesOneTrapPerRisingEdgeOnTheRemoteSlot)
{
    start();
    element *rs = bring_remote();
    ASSERT_NE(rs, nullptr);
    ASSERT_STREQ(rs->loc.text, "2.5");
    testing::internal::CaptureStderr();
    control_write("rm-co", SIM_RM_LOCREM + SIM_RM_GASP_BYTE, "17");
    EXPECT_EQ(slot_poll(s), 0);
    EXPECT_TRUE(rm_has_feature(get_rm(s), RM_FEAT_LAST_GASP));
    control_write("rm-co", SIM_RM_LOCREM + SIM_RM_TRUNK_BYTE, "01");  // another change, gasp still set
    EXPECT_EQ(slot_poll(s), 0);
    std::vector<std::string> traps = rp_traps(testing::internal::GetCapturedStderr());
    ASSERT_EQ(traps.size(), 1u);
    EXPECT_EQ(traps[0], "err Slot 2.5 Shutting Down, Shutdown Reason: Last gasp");

    // Cleared, then set again: a second.
    testing::internal::CaptureStderr();
    control_write("rm-co", SIM_RM_LOCREM + SIM_RM_GASP_BYTE, "13");
    EXPECT_EQ(slot_poll(s), 0);
    EXPECT_FALSE(rm_has_feature(get_rm(s), RM_FEAT_LAST_GASP));
    control_write("rm-co", SIM_RM_LOCREM + SIM_RM_GASP_BYTE, "17");
    EXPECT_EQ(slot_poll(s), 0);
    EXPECT_EQ(rp_traps(testing::internal::GetCapturedStderr()).size(), 1u);

    // The peer's own last gasp (its local bytes are the CO's remote ones).
    testing::internal::CaptureStderr();
    control_write("rm-co", SIM_RM_LOCREM + 3, "04");
    EXPECT_EQ(slot_poll(rs), 0);
    EXPECT_EQ(pbytes(rs, RM_IMG_LOCREM_STATUS, 1), rp_bytes{0x04}) << "the halves are exchanged";
    EXPECT_FALSE(rm_has_feature(get_rm(rs), RM_FEAT_LAST_GASP));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("Shutting Down"), std::string::npos) << err;
}

TEST_F(RmPollKit, SignalDetectFollowsTheLocalSide)
{
    start();
    control_write("rm-co", SIM_RM_LOCREM + SIM_RM_SD_BYTE, "80");
    EXPECT_EQ(slot_poll(s), 0);
    EXPECT_TRUE(rm_has_feature(get_rm(s), RM_FEAT_SD_PRIMARY));
    EXPECT_FALSE(rm_has_feature(get_rm(s), RM_FEAT_SD_SECONDARY));
    control_write("rm-co", SIM_RM_LOCREM + SIM_RM_SD_BYTE, "40");
    EXPECT_EQ(slot_poll(s), 0);
    EXPECT_FALSE(rm_has_feature(get_rm(s), RM_FEAT_SD_PRIMARY));
    EXPECT_TRUE(rm_has_feature(get_rm(s), RM_FEAT_SD_SECONDARY));
}

TEST_F(RmPollKit, AnUnfilledOrBadlySummedBlockChangesNothing)
{
    start();
    ASSERT_EQ(slot_poll(s), 0);
    uint8_t *rm = get_rm(s);
    rm[RM_SFP_CHANGE + 1] = 0;  // port 2 read: its counter is watched
    rp_bytes kept = pbytes(s, RM_IMG_LOCREM_STATUS, RM_LOCREM_STATUS_SIZE);

    struct {
        const char *name;
        bool unfilled;
    } cases[] = {{"filled marker 0", true}, {"bad checksum", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.unfilled)
            m->fault_status_unfilled(true);
        else
            m->fault_status_cksum(true);
        // A pluggable in cage 2 moves its counter and sets its present bit.
        sim_pluggable_desc desc;
        desc.port = 2;
        desc.model = "sfp";
        std::string error;
        ASSERT_EQ(m->change_cage(2, c.unfilled ? &desc : nullptr, &error), 0) << error;
        control_write("rm-co", SIM_RM_LOCREM + SIM_RM_GASP_BYTE, c.unfilled ? "17" : "13");
        EXPECT_EQ(slot_poll(s), 0);
        EXPECT_EQ(pbytes(s, RM_IMG_LOCREM_STATUS, RM_LOCREM_STATUS_SIZE), kept);
        EXPECT_EQ(rm[RM_SFP_CHANGE + 1], 0);
        EXPECT_FALSE(rm_has_feature(rm, RM_FEAT_LAST_GASP));
        EXPECT_EQ(testlog::count("RmProcessLocStatus: 1.5 cksum error"), c.unfilled ? 0 : 1);
        m->fault_status_unfilled(false);
        m->fault_status_cksum(false);
    }
    // Sound again: the block and the moved counter are taken, and the
    // slot's port poll reads the pluggable again.
    m->frames.clear();
    EXPECT_EQ(slot_poll(s), 0);
    EXPECT_EQ(rm[RM_SFP_CHANGE + 1], 0x02);
    EXPECT_EQ(frames_of(RM_CMD_GET_SFP_INFO), 1);
    EXPECT_NE(pbytes(s, RM_IMG_LOCREM_STATUS, RM_LOCREM_STATUS_SIZE), kept);
}

TEST_F(RmPollKit, ARemoteSlotIsNotPolledWhileItsLocalOamIsUnstable)
{
    start();
    element *rs = bring_remote();
    ASSERT_NE(rs, nullptr);
    element *rp = remote_port(rs, 1);
    ASSERT_NE(rp, nullptr);
    EXPECT_EQ(slot_poll(rs), 0);
    ASSERT_TRUE(rm_has_state(get_rm(rs), RM_STATE_PORTS_POLLABLE));

    // As the CO's image says until the next detection takes the slot away.
    s->pmem->bank[RM_IMG_LOCREM_STATUS + RM_LOCREM_OAM] &= static_cast<uint8_t>(~RM_LOCREM_OAM_STABLE);
    ASSERT_FALSE(RmOamIsStable(s));
    sim_log_clear();
    uint32_t polls = rs->poll_count;
    EXPECT_EQ(slot_poll(rs), 0);
    EXPECT_EQ(port_poll(rp), 0);
    // Only the test's own connection (the window select at 0) reaches the module.
    for (const sim_log_entry &x : sim_log()) {
        if (x.device != "controller" || x.offset != 0) {
            EXPECT_NE(x.slot, static_cast<uint32_t>(SLT_SLOT)) << x.device << " " << x.offset;
        }
    }
    EXPECT_EQ(rs->poll_count, polls) << "not even the default poll";
}

TEST_F(RmPollKit, PollingOffLeavesOnlyTheDefaultPolls)
{
    start();
    RmSetPolling(s, false);
    sim_log_clear();
    EXPECT_EQ(slot_poll(s), 0);
    EXPECT_EQ(port_poll(port_at(SLT_SLOT, 1)), 0);
    for (const sim_log_entry &x : sim_log())
        EXPECT_NE(x.device, "request");
}

// ---- general status and the CO role ------------------------------------------------------------

TEST_F(RmPollKit, CoStatusChangesOfACoRaiseTheirTraps)
{
    testing::internal::CaptureStderr();
    start();
    std::vector<std::string> traps = rp_traps(testing::internal::GetCapturedStderr());
    EXPECT_EQ(std::count(traps.begin(), traps.end(), "warn Slot 1.5 Co Takes Control"), 1);
    element *rs = bring_remote();
    ASSERT_NE(rs, nullptr);

    struct {
        const char *co_status;
        const char *trap;  // none: no trap
    } steps[] = {
        {"03", "warn Slot 1.5 Co Yields Control"}, {"01", "warn Slot 1.5 Co Without Cpe"},
        {"00", "warn Slot 1.5 Cpe In Managed Chassis"}, {"04", "err Slot 1.5 Co Linked To Co"},
        {"05", nullptr},
    };
    for (const auto &st : steps) {
        SCOPED_TRACE(st.co_status);
        testing::internal::CaptureStderr();
        control_write("rm-co", SIM_RM_GEN_STATUS + RM_GEN_CO_STATUS, st.co_status);
        EXPECT_EQ(slot_poll(s), 0);
        // The CO's role traps; the remote slot's own go with it.
        std::vector<std::string> role;
        for (const std::string &t : rp_traps(testing::internal::GetCapturedStderr()))
            if (t.find(" Slot 1.5 C") != std::string::npos)
                role.push_back(t);
        EXPECT_EQ(role, st.trap ? std::vector<std::string>{st.trap} : std::vector<std::string>{});
        // Without its CPE the remote slot goes at the detection that follows.
        if (std::string(st.co_status) == "01") {
            EXPECT_EQ(remote_slot(), nullptr);
        }
    }
    EXPECT_EQ(get_rm(s)[RM_CO_STATUS], 5);
}

TEST_F(RmPollKit, ACpesCoStatusRaisesNothing)
{
    start();
    s->pmem->bank[SLT_DIP] = SLT_CPE;
    testing::internal::CaptureStderr();
    for (const char *co : {"03", "01", "00", "04"}) {
        control_write("rm-co", SIM_RM_GEN_STATUS + RM_GEN_CO_STATUS, co);
        EXPECT_EQ(slot_poll(s), 0);
    }
    EXPECT_TRUE(rp_traps(testing::internal::GetCapturedStderr()).empty());
}

// The CO asks its peer's general status once the OAM is stable, once.
class RmPollPeerBoard : public RmPollKit {
protected:
    // asks: the peer's general status requests, the CPE's own plug-in's
    // among them where its board has a driver.
    void check(const std::string &params, const char *peer_board, uint8_t board, int asks = 1)
    {
        start(params);
        if (peer_board) {
            control_write("rm-cpe", SIM_RM_GEN_STATUS, peer_board);
            control_write("rm-cpe", SIM_RM_GEN_STATUS + RM_GEN_SUB_BOARD, "82");
        }
        EXPECT_EQ(frames_of(RM_CMD_GET_GEN_STATUS, RM_SIDE_REMOTE), 0) << "not while the OAM is unstable";
        oam_stable();
        EXPECT_EQ(slot_poll(s), 0);
        EXPECT_EQ(slot_poll(s), 0);
        EXPECT_EQ(frames_of(RM_CMD_GET_GEN_STATUS, RM_SIDE_REMOTE), asks);
        EXPECT_EQ(get_rm(s)[RM_REMOTE_BOARD_ID], board);
        EXPECT_TRUE(rm_has_feature(get_rm(s), RM_FEAT_PEER_SEEN));
    }
};

TEST_F(RmPollPeerBoard, ABoardIdOfItsOwnIsKept) { check(R"(, "board": 21)", nullptr, 21); }
TEST_F(RmPollPeerBoard, AT1E1FamilyGivesItsVariant) { check("", "FF", 130, 2); }

TEST_F(RmPollKit, TheRemoteSlotRaisesCpeFoundOnce)
{
    start();
    testing::internal::CaptureStderr();
    element *rs = bring_remote();
    ASSERT_NE(rs, nullptr);
    EXPECT_EQ(slot_poll(rs), 0);
    EXPECT_EQ(slot_poll(rs), 0);
    std::vector<std::string> traps = rp_traps(testing::internal::GetCapturedStderr());
    EXPECT_EQ(std::count(traps.begin(), traps.end(), "warn Slot 2.5 Cpe Found"), 1) << testing::PrintToString(traps);
    EXPECT_TRUE(rm_has_feature(get_rm(rs), RM_FEAT_PEER_SEEN));
}

// The line cut (the trunk link down) leaves a CO without its CPE: the peer
// answers nothing and its slot goes; the line back brings both back.
TEST_F(RmPollKit, ACutLineTakesThePeerAwayUntilTheLineIsBack)
{
    start();
    element *rs = bring_remote();
    ASSERT_NE(rs, nullptr);
    auto peer_greet = [this] {
        uint8_t reply[RM_RESPONSE_MAX];
        con_open(s, CON_ID_REGS);
        int rc = rm_xchg_message(s, RM_CMD_GREET_REMOTE, nullptr, 0, reply, sizeof reply);
        con_close();
        return rc;
    };
    EXPECT_EQ(peer_greet(), 0);
    uint8_t mac[6];
    std::copy_n(rs->pmem->bank + RM_IMG_GEN_STATUS + 1, 6, mac);

    testing::internal::CaptureStderr();
    control_write("rm-co", SIM_RM_LOCREM + SIM_RM_TRUNK_BYTE, "00");
    for (int i = 0; i < 4 && remote_slot(); i++)
        passes(1);
    EXPECT_EQ(remote_slot(), nullptr);
    EXPECT_FALSE(RmOamIsStable(s));
    EXPECT_FALSE(port_at(SLT_SLOT, 1)->flags & ELEM_REMOTE_PEER);
    EXPECT_NE(peer_greet(), 0) << "nothing reaches the peer";
    std::vector<std::string> traps = rp_traps(testing::internal::GetCapturedStderr());
    EXPECT_EQ(std::count(traps.begin(), traps.end(), "warn Slot 1.5 Co Without Cpe"), 1)
        << testing::PrintToString(traps);

    testing::internal::CaptureStderr();
    control_write("rm-co", SIM_RM_LOCREM + SIM_RM_TRUNK_BYTE, "01");
    for (int i = 0; i < 4 && !(rs = remote_slot()); i++)
        passes(1);
    ASSERT_NE(rs, nullptr);
    adopt(rs);
    passes(2);
    traps = rp_traps(testing::internal::GetCapturedStderr());
    EXPECT_EQ(std::count(traps.begin(), traps.end(), "warn Slot 1.5 Co Takes Control"), 1)
        << testing::PrintToString(traps);
    EXPECT_EQ(std::count(traps.begin(), traps.end(), "warn Slot 2.5 Cpe Found"), 1) << testing::PrintToString(traps);
    EXPECT_TRUE(RmOamIsStable(s));
    EXPECT_EQ(peer_greet(), 0);
    EXPECT_TRUE(std::equal(mac, mac + 6, rs->pmem->bank + RM_IMG_GEN_STATUS + 1)) << "the peer's own status";
}

// ---- writes for a peer that goes -----------------------------------------------------------

class RmPollPeerWrites : public RmPollKit {
protected:
    // A client's threshold of port p, from an RPC thread: stored, and
    // queued for the poller.
    void set_threshold(element *p, int32_t value)
    {
        static const uint32_t threshold = find_csl_from_name("tqsTorvPortThreshold");
        const location at = p->loc;
        int r;
        mark_poller_thread(false);
        {
            ro_tree_write_locked hold;
            r = csl_integer_set(&at, threshold, value, SET_OP_COMMIT, nullptr);
        }
        mark_poller_thread(true);
        EXPECT_EQ(r, 0) << value;
    }

    // The threshold SETs the module carried to its peer.
    int peer_thresholds(void) const
    {
        int n = 0;
        for (const sim_rm_set &set : m->sets)
            n += set.cmd == RM_CMD_SET_REMOTE && set.id == 21;
        return n;
    }

    void line(bool up)
    {
        control_write("rm-co", SIM_RM_LOCREM + SIM_RM_TRUNK_BYTE, up ? "01" : "00");
    }
};

// Writes queued for the peer when the line is cut: the first that fails
// asks the CO, whose status says the OAM link is down; the peer is taken for
// gone and the writes after it are skipped, each still stored.  Was: every
// SET tried the peer on its own until detection took the peer out.  Back
// before detection saw it go, the peer takes every stored setting again.
TEST_F(RmPollPeerWrites, WritesQueuedForAPeerWhoseLineIsCutStopAtTheFirstFailure)
{
    start();
    element *rs = bring_remote();
    ASSERT_NE(rs, nullptr);
    element *rp = remote_port(rs, 1);
    ASSERT_NE(rp, nullptr);
    publish_copy();
    line(false);
    for (int32_t value : {100, 200, 300, 400, 500})
        set_threshold(rp, value);
    testlog::clear();
    m->frames.clear();
    process_writeq();
    EXPECT_EQ(testlog::count("2.5: 1.5 says its far end is gone"), 1);
    EXPECT_TRUE(module_gone(rp));
    EXPECT_FALSE(module_gone(port_at(SLT_SLOT, 1))) << "the CO answers";
    EXPECT_EQ(frames_of(RM_CMD_SET_REMOTE), 1) << "the first SET alone";

    // Back before the peer was taken out: found again by the CO's word.
    line(true);
    testlog::clear();
    passes(1);
    ASSERT_EQ(remote_slot(), rs);
    EXPECT_TRUE(testlog::contains("2.5 answers after writes found it gone: its settings are written again"));
    EXPECT_FALSE(module_gone(rp));
    m->sets.clear();
    publish_copy();
    process_writeq();
    EXPECT_GE(peer_thresholds(), 1) << "the stored threshold is written again";
}

// A write that fails while the CO says its peer is there keeps the writes
// after it: a lost reply is no gone peer.
TEST_F(RmPollPeerWrites, APeerStillThereKeepsItsWrites)
{
    start();
    element *rs = bring_remote();
    ASSERT_NE(rs, nullptr);
    element *rp = remote_port(rs, 1);
    ASSERT_NE(rp, nullptr);
    publish_copy();
    m->fault_silent(1);
    set_threshold(rp, 100);
    set_threshold(rp, 200);
    testlog::clear();
    m->sets.clear();
    process_writeq();
    EXPECT_EQ(testlog::count("says its far end is gone"), 0);
    EXPECT_FALSE(module_gone(rp));
    EXPECT_EQ(peer_thresholds(), 2) << "the unanswered one and the one after it";
    ASSERT_FALSE(m->sets.empty());
    EXPECT_EQ(m->sets.back().value, (rp_bytes{0x01, 0x00, 200}));
}

TEST_F(RmPollKit, TheFirstGeneralStatusFixesTheManageableFlags)
{
    start();
    const uint8_t *rm = get_rm(s);
    EXPECT_TRUE(rm_has_state(rm, RM_STATE_GEN_STATUS));
    EXPECT_TRUE(rm_has_state(rm, RM_STATE_MANAGEABLE));
    EXPECT_TRUE(s->flags & ELEM_MANAGEABLE);
    passes(1);
    EXPECT_TRUE(port_at(SLT_SLOT, 1)->flags & ELEM_MANAGEABLE);
    // A general status the module has not filled changes nothing.
    rp_bytes gen = pbytes(s, RM_IMG_GEN_STATUS, RM_GEN_STATUS_SIZE);
    control_write("rm-co", SIM_RM_GEN_STATUS, "00");
    EXPECT_EQ(slot_poll(s), 0);
    EXPECT_EQ(pbytes(s, RM_IMG_GEN_STATUS, RM_GEN_STATUS_SIZE), gen);
}

// ---- OAM statistics ---------------------------------------------------------------------------------

TEST_F(RmPollKit, AFailingOamStatisticsGetZeroesTheBlock)
{
    start();
    EXPECT_EQ(pbytes(s, RM_IMG_OAM_STATS, RM_OAM_STATS_SIZE), m->local.oam_stats());
    m->fault_nack(0, 1, RM_CMD_GET_OAM_STATS);
    EXPECT_EQ(slot_poll(s), 1);
    EXPECT_EQ(pbytes(s, RM_IMG_OAM_STATS, RM_OAM_STATS_SIZE), rp_bytes(RM_OAM_STATS_SIZE, 0));
    EXPECT_TRUE(testlog::contains("RmPollOamStats(1.5): failed poll OAM stats\n"));
    EXPECT_FALSE(rm_has_state(get_rm(s), RM_STATE_PORTS_POLLABLE));
    EXPECT_EQ(port_poll(port_at(SLT_SLOT, 1)), 1) << "the ports wait for a good slot poll";
    EXPECT_EQ(pbytes(s, RM_IMG_OAM_CONFIG, RM_OAM_CONFIG_SIZE), rp_bytes(RM_OAM_CONFIG_SIZE, 0));

    // A solo module never asks.
    s->pmem->bank[SLT_DIP] = SLT_SOLO;
    m->frames.clear();
    EXPECT_EQ(slot_poll(s), 0);
    EXPECT_EQ(frames_of(RM_CMD_GET_OAM_STATS), 0);
    EXPECT_EQ(frames_of(RM_CMD_GET_GEN_STATUS), 1);
}

// ---- port poll: statistics ---------------------------------------------------------------------

TEST_F(RmPollKit, HighCapacityStatisticsFillExactlyThePortsArea)
{
    start(R"(, "stats_ts": 1)");
    uint8_t *rm = get_rm(s);
    rm_set_features(rm, RM_FEAT_STAGE2 | RM_FEAT_STATS_TS, true);
    ASSERT_EQ(slot_poll(s), 0);
    memset(s->pmem->bank + RM_IMG_STATS, 0xEE, RM_STATS_SIZE * RM_IMG_PORTS);
    rp_if_status_allowed = true;
    m->frames.clear();
    EXPECT_EQ(port_poll(port_at(SLT_SLOT, 2)), 0);
    EXPECT_EQ(frames_of(RM_CMD_GET_MAC_STATS), 0);
    EXPECT_EQ(frames_of(RM_CMD_GET_HC_STATS1), 1);
    EXPECT_EQ(frames_of(RM_CMD_GET_HC_STATS2), 1);
    rp_bytes expected = m->local.hc1(2);
    rp_bytes hc2 = m->local.hc2(2);
    ASSERT_EQ(hc2.size(), 196u);
    expected.insert(expected.end(), hc2.begin(), hc2.begin() + 192);
    EXPECT_EQ(pbytes(s, rm_stats_at(2), RM_STATS_SIZE), expected);
    EXPECT_EQ(pbytes(s, rm_stats_at(1), RM_STATS_SIZE), rp_bytes(RM_STATS_SIZE, 0xEE));
    EXPECT_EQ(pbytes(s, rm_stats_at(3), RM_STATS_SIZE), rp_bytes(RM_STATS_SIZE, 0xEE));
    EXPECT_EQ(rp_bytes(rp_stamps[2], rp_stamps[2] + 4), rp_bytes(hc2.begin() + 192, hc2.end()));
    EXPECT_EQ(pbytes(s, rm_if_status_at(2), RM_IF_STATUS_SIZE), m->local.if_status(2));

    // Replies cut short on the bus are refused whole: the area keeps what it had.
    memset(s->pmem->bank + rm_stats_at(2), 0xEE, RM_STATS_SIZE);
    control(R"({"op": "fault", "device": "slot 5/reply", "kind": "short", "count": "until cleared", "moved": 100})");
    EXPECT_EQ(port_poll(port_at(SLT_SLOT, 2)), 1);
    control(R"({"op": "clear", "device": "slot 5/reply"})");
    EXPECT_EQ(pbytes(s, rm_stats_at(2), RM_STATS_SIZE), rp_bytes(RM_STATS_SIZE, 0xEE));
    EXPECT_EQ(rp_bytes(rp_stamps[2], rp_stamps[2] + 4), rp_bytes(hc2.begin() + 192, hc2.end()));

    // Without the time stamp the module answers 192 bytes.
    rm_set_features(rm, RM_FEAT_STATS_TS, false);
    m->stats_ts = false;
    memset(rp_stamps, 0, sizeof rp_stamps);
    EXPECT_EQ(port_poll(port_at(SLT_SLOT, 2)), 0);
    EXPECT_EQ(pbytes(s, rm_stats_at(2), RM_STATS_SIZE), expected);
    EXPECT_EQ(rp_bytes(rp_stamps[2], rp_stamps[2] + 4), rp_bytes(4, 0));
}

TEST_F(RmPollKit, MacStatisticsWithoutStage2AndFailuresKeepTheBlocks)
{
    start();
    ASSERT_EQ(slot_poll(s), 0);
    memset(s->pmem->bank + RM_IMG_STATS, 0xEE, RM_STATS_SIZE * RM_IMG_PORTS);
    m->frames.clear();
    EXPECT_EQ(port_poll(port_at(SLT_SLOT, 2)), 0);
    EXPECT_EQ(frames_of(RM_CMD_GET_MAC_STATS), 1);
    EXPECT_EQ(frames_of(RM_CMD_GET_HC_STATS1), 0);
    EXPECT_EQ(frames_of(RM_CMD_GET_IF_STATUS), 0) << "interface status is never polled by default";
    rp_bytes area = m->local.mac_stats(2);
    area.resize(RM_STATS_SIZE, 0xEE);
    EXPECT_EQ(pbytes(s, rm_stats_at(2), RM_STATS_SIZE), area);
    EXPECT_EQ(pbytes(s, rm_stats_at(3), RM_STATS_SIZE), rp_bytes(RM_STATS_SIZE, 0xEE));

    struct {
        const char *name;
        uint8_t cmd;
        bool stage2;
        const char *line;
    } cases[] = {
        {"MAC", RM_CMD_GET_MAC_STATS, false, "1.5.2: Failed to get MAC statistics while polling"},
        {"HC1", RM_CMD_GET_HC_STATS1, true, "1.5.2: Failed to get MacHC1Stats"},
        {"HC2", RM_CMD_GET_HC_STATS2, true, "1.5.2: Failed to get MacHC2Stats"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        rm_set_features(get_rm(s), RM_FEAT_STAGE2, c.stage2);
        m->fault_nack(0, 1, c.cmd);
        EXPECT_EQ(port_poll(port_at(SLT_SLOT, 2)), 1);
        EXPECT_EQ(pbytes(s, rm_stats_at(2), RM_STATS_SIZE), area);
        EXPECT_TRUE(testlog::contains(c.line));
    }
}

TEST_F(RmPollKit, PortPollPermissionsFollowTheRoleAndThePortCode)
{
    start();
    element *rs = bring_remote();
    ASSERT_NE(rs, nullptr);
    element *p1 = port_at(SLT_SLOT, 1), *rp1 = remote_port(rs, 1);
    ASSERT_NE(rp1, nullptr);
    uint8_t num = 0;
    EXPECT_EQ(rm_ops_PortToPortNum(p1, &num), 0);
    EXPECT_EQ(num, 1);
    // The CO is pollable; a pluggable port also while its OAM is unstable.
    EXPECT_EQ(rm_ops_IsPortPollAllowed(p1, 0), 1);
    EXPECT_EQ(rm_ops_IsPortPollAllowed(p1, 1), 0);
    EXPECT_EQ(rm_ops_IsPortPollAllowed(p1, 2), 1);
    // The remote CPE's ports: only behind the active CO, and its pluggables
    // only while it is pollable (a CPE) or its OAM is unstable.
    rs->pmem->bank[SLT_DIP] = SLT_CPE;
    EXPECT_EQ(rm_ops_IsPortPollAllowed(rp1, 0), 1);
    EXPECT_EQ(rm_ops_IsPortPollAllowed(rp1, 2), 1);
    rs->pmem->bank[SLT_DIP] = 0;
    rs->pmem->bank[RM_IMG_LOCREM_STATUS + RM_LOCREM_OAM] |= RM_LOCREM_OAM_STABLE;
    EXPECT_EQ(rm_ops_IsPortPollAllowed(rp1, 2), 0);
    s->pmem->bank[RM_IMG_GEN_STATUS + RM_GEN_CO_STATUS] = RM_CO_INACTIVE;
    for (int kind : {0, 1, 2})
        EXPECT_EQ(rm_ops_IsPortPollAllowed(rp1, kind), 0) << kind;
    s->pmem->bank[RM_IMG_GEN_STATUS + RM_GEN_CO_STATUS] = RM_CO_ACTIVE;
}

TEST_F(RmPollKit, TheModelRefusesUnknownPortsAndDisabledUnits)
{
    start();
    uint8_t buf[RM_GEN_STATUS_SIZE];
    con_open(s, CON_ID_REGS);
    EXPECT_EQ(rm_get_message(s, RM_CMD_GET_IF_STATUS, 2, buf, RM_IF_STATUS_SIZE), 0);
    EXPECT_EQ(rm_get_message(s, RM_CMD_GET_IF_STATUS, 7, buf, RM_IF_STATUS_SIZE), 1);
    EXPECT_EQ(rm_get_message(s, RM_CMD_GET_IF_STATUS, 0, buf, RM_IF_STATUS_SIZE), 1);
    m->local.disabled = true;
    EXPECT_EQ(rm_get_message(s, RM_CMD_GET_IF_STATUS, 2, buf, RM_IF_STATUS_SIZE), 1);
    m->local.disabled = false;
    m->peer.disabled = true;
    EXPECT_EQ(rm_get_message(s, RM_CMD_GET_IF_STATUS, 2, buf, RM_IF_STATUS_SIZE), 0);
    EXPECT_EQ(rm_get_message(s, RM_CMD_GET_REMOTE_GEN_STATUS, -1, buf, RM_GEN_STATUS_SIZE), 1);
    con_close();
}

// ---- port poll: pluggables ------------------------------------------------------------------------

class RmPollPluggables : public RmPollKit {
protected:
    void start_with_cage1(uint8_t byte92)
    {
        start("", R"(, "pluggables": [{"port": 1, "a0": ")" + rp_a0_hex(byte92) + R"("}])");
    }
    rp_bytes a0_of(int port) { return pbytes(s, rm_pluggable_at(port), RM_PLUGGABLE_PAGE_SIZE); }
    rp_bytes a2_of(int port)
    {
        return pbytes(s, rm_pluggable_at(port) + RM_PLUGGABLE_PAGE_SIZE, RM_PLUGGABLE_PAGE_SIZE);
    }
};

TEST_F(RmPollPluggables, APluggableIsReadAtPlugInAndZeroedWhenItGoesUnnoticed)
{
    start_with_cage1(0x40);
    // The first passes read the page and, with diagnostics, the second.
    rp_bytes a0 = a0_of(1);
    EXPECT_EQ(a0[0], 1);
    EXPECT_EQ(a0[92], 0x40);
    EXPECT_EQ(get_rm(s)[RM_SFP_CHANGE] & RM_PLUGGABLE_REREAD, 0);
    // The module shows its status block at its first change.
    control_write("rm-co", SIM_RM_LOCREM + SIM_RM_TRUNK_BYTE, "01");
    EXPECT_EQ(slot_poll(s), 0);
    m->frames.clear();
    EXPECT_EQ(slot_poll(s), 0);
    EXPECT_EQ(frames_of(RM_CMD_GET_SFP_INFO), 0) << "no counter moved";
    EXPECT_EQ(frames_of(RM_CMD_GET_SFP_DIAG), 1) << "diagnostics every poll";

    // Emptied behind the module's back: no counter moves.
    control(R"({"op": "fault", "device": "slot 5/cage1-a0", "kind": "empty", "count": 1})");
    EXPECT_EQ(slot_poll(s), 0);
    EXPECT_EQ(a2_of(1)[0], 0xFF) << "one more read";
    EXPECT_EQ(slot_poll(s), 0);
    EXPECT_EQ(a2_of(1), rp_bytes(RM_PLUGGABLE_PAGE_SIZE, 0)) << "the part went during the read";
    EXPECT_EQ(a0_of(1), a0);
    EXPECT_EQ(slot_poll(s), 0);
    EXPECT_EQ(a0_of(1), rp_bytes(RM_PLUGGABLE_PAGE_SIZE, 0));
    EXPECT_EQ(a2_of(1), rp_bytes(RM_PLUGGABLE_PAGE_SIZE, 0));
    EXPECT_EQ(frames_of(RM_CMD_GET_SFP_INFO), 0);
}

// A fill moves port 2's counter: its pages are read; the next change fails
// to read and zeroes them.
class RmPollCounter : public RmPollPluggables {
protected:
    void check(uint8_t byte92, int diag_gets)
    {
        start();
        uint8_t *state = rm_sfp_change_state(get_rm(s), 2);
        EXPECT_EQ(a0_of(2), rp_bytes(RM_PLUGGABLE_PAGE_SIZE, 0)) << "an empty cage reads zeros";
        control(R"({"op": "fill", "slot": 5, "port": 2, "a0": ")" + rp_a0_hex(byte92) + R"("})");
        m->frames.clear();
        EXPECT_EQ(slot_poll(s), 0);
        EXPECT_EQ(frames_of(RM_CMD_GET_SFP_INFO), 1);
        EXPECT_EQ(frames_of(RM_CMD_GET_SFP_DIAG), diag_gets);
        EXPECT_EQ(a0_of(2)[1], 2);
        EXPECT_EQ(*state, 0x01) << "counter kept, re-read clear";

        control(R"({"op": "empty", "slot": 5, "port": 2})");
        control(R"({"op": "fill", "slot": 5, "port": 2, "a0": ")" + rp_a0_hex(byte92) + R"("})");
        m->fault_nack(0, 1, RM_CMD_GET_SFP_INFO);
        EXPECT_EQ(slot_poll(s), 0);
        EXPECT_EQ(a0_of(2), rp_bytes(RM_PLUGGABLE_PAGE_SIZE, 0));
        EXPECT_EQ(*state, 0);
        EXPECT_TRUE(testlog::contains("1.5.2: Failed to get SFP information while polling"));

        // The port poll's own answer.
        *state = RM_PLUGGABLE_REREAD;
        m->fault_nack(0, 1, RM_CMD_GET_SFP_INFO);
        EXPECT_EQ(port_poll(port_at(SLT_SLOT, 2)), 1);
    }
};

TEST_F(RmPollCounter, WithDiagnosticsBothPages) { check(0x40, 1); }
TEST_F(RmPollCounter, WithoutDiagnosticsTheFirstOnly) { check(0x00, 0); }

}  // namespace
