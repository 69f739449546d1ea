// The TLV-managed service module's driver record against the model: the
// plug-in in and after the discovery pass, the strapped modes, the stage 2
// seed, the bit and DIP rows, the port-enable group and the hooks.
#include "nsk_kit.h"

#include "sbtd/core/driver.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/poller.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/firmware/loader.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/slots/rm/nsk_dnload.h"
#include "sbtd/slots/rm/vx520_nskyvkq_driver.h"
#include "simhw/simhw.h"

#include <algorithm>
#include <string>

namespace {

// Runs the service module's driver record against the simulated controller, calling its plug-in,
// hooks and table rows directly. SetUp takes the kit's module and gives it the driver's own
// record, element operations and compiled bit table. The tests then set strap bytes or the
// discovery state and look at the slot configuration, the cache, the simulator's log and the items
// the unit received. The discovery state outlives a test, so it is saved at the start and put back
// at the end.
class NskDriverKit : public NskTlvKit {
protected:
    // The discovery state found at SetUp, true while the first pass still runs. FirstPollThrough()
    // answers nonzero during that pass, against what its name suggests.
    bool first_pass_was = true;

    void SetUp() override
    {
        NskTlvKit::SetUp();
        // An ASSERT that fails in the kit's SetUp only leaves that function, so the failure is
        // checked here before a half-built element is touched.
        ASSERT_FALSE(HasFatalFailure());
        first_pass_was = FirstPollThrough() != 0;
        driver = vx520_nskyvkq_driver;
        e->ops = &nskyvkq_elem_ops;
        // Whatever table the element holds is released before the pointer is overwritten, or it
        // would leak.
        freeBitTableCache(e->bits);
        e->bits = bitTableCompile(nskyvkq_bits, "VX520NSKYVKQ");
        for (int n = 1; n <= NT_PORTS; n++)
            at(n)->loc.idx[0] = 1;
    }

    void TearDown() override
    {
        // The argument has the opposite sense of the saved flag: 0 means the first pass is
        // running, 1 that it is done.
        set_first_poll_done(first_pass_was ? 0 : 1);
        freeLoader(e->loader);
        e->loader = nullptr;
        NskTlvKit::TearDown();
    }

    // The strapped switch bytes as the module's general status shows them.
    void strap(uint8_t sw1, uint8_t sw2)
    {
        // SW1 is at offset 11 and SW2 at 10. The bytes go to the model's memory, not to the bank
        // the bit rows read, so the general status has to be read before they count.
        m->local.at(SIM_RM_GEN_STATUS + 11) = sw1;
        m->local.at(SIM_RM_GEN_STATUS + 10) = sw2;
    }
    // Ends the discovery pass first, since a plug-in made during it exchanges nothing with the
    // module and seeds no tables.
    int plug_in_after_discovery()
    {
        set_first_poll_done(1);
        return nskyv_slot_plugin(e);
    }
    uint8_t *slot_item() { return e->pmem->bank + RM_SLOT_CFG; }
    uint8_t *port_cache(int n) { return cache() + NSKC_PORTS + NSK_PORT_CACHE_SIZE * (n - 1); }
};

// The "|TRAP|" lines of a captured standard error of this severity ("warn")
// and text.
int nd_trap_count(const std::string &err, const std::string &severity, const std::string &text)
{
    int n = 0;
    // Searching on from at + 1 steps past the tag just found. A last line without a newline still
    // works: find gives npos, and substr cuts the huge length at the end of the string.
    for (size_t at = err.find("|TRAP|"); at != std::string::npos; at = err.find("|TRAP|", at + 1)) {
        std::string line = err.substr(at, err.find('\n', at) - at);
        if (line.find(severity + "|") != std::string::npos && line.find(text) != std::string::npos)
            n++;
    }
    return n;
}

TEST_F(NskDriverKit, CatalogueRowLeadsToTheRecord)
{
    const module_row *r = lookup_slot(545, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->driver, &vx520_nskyvkq_driver);
    EXPECT_EQ(r->ports, NSK_PORTS);
    ASSERT_NE(vx520_nskyvkq_driver.rm_family, nullptr);
    EXPECT_EQ(vx520_nskyvkq_driver.dip_count, 12);
    // Ports 1-3 take pluggables, port 4 is copper.
    for (int32_t p = 1; p <= NSK_PORTS; p++) {
        const port_override *o = lookup_port_override(p, 0, e);
        ASSERT_NE(o, nullptr) << p;
        EXPECT_EQ(o->code, p == 4 ? 1u : 125u) << p;
        EXPECT_EQ(o->driver, p == 4 ? &nskyvkq_cu_port_driver : &nskyvkq_sfp_port_driver) << p;
    }
    EXPECT_EQ(lookup_port_override(5, 0, e), nullptr);
}

TEST_F(NskDriverKit, PluginDuringDiscoveryInstallsTheHooksAndTalksToNothing)
{
    set_first_poll_done(0);
    ASSERT_NE(FirstPollThrough(), 0);
    // Log and frame count are taken just before the call, so any bus access or exchange found
    // below is the plug-in's own.
    sim_log_clear();
    size_t frames = frames_now();
    EXPECT_EQ(nskyv_slot_plugin(e), 0);
    EXPECT_TRUE(sim_log().empty());
    EXPECT_EQ(frames_now(), frames);
    const RmHooks *h = rm_hooks(e);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->IsTrunkPort, rmyv_IsTrunkPort);
    EXPECT_EQ(h->IsConfigAllowed, nskyv_IsConfigAllowed);
    EXPECT_EQ(h->GetFileCode, nskyv_get_file_code);
    EXPECT_EQ(rm_family(e)->dnload_states, Nsk_States);
    EXPECT_EQ(h->PortToInterface, nskyv_port_to_interface);
    EXPECT_EQ(h->handshake, rm_slot_handshake);
    EXPECT_EQ(h->SlotPoll, nskyv_check_slot_poll);
    EXPECT_EQ(h->PortPoll, nskyv_port_poll);
    // Nothing seeded before the module was asked about stage 2.
    EXPECT_EQ(nsk_table_size(e, NSK_TAB_FLOW), 0);
}

TEST_F(NskDriverKit, StrappedModeSetsProtectionAndPreferredPort)
{
    struct nd_mode_case {
        uint8_t mode;
        uint8_t protection;
        uint8_t preferred;
        int traps;
    };
    // Bit 0 of the mode is solo and bit 1 CPE. Mode 2, CPE without solo, is the one that raises
    // the trap; modes 1 and 3 prefer port 3, and mode 1 alone takes protection 1. The rows share
    // one element, so mode 2 also shows that the port 3 left by mode 1 is replaced.
    constexpr nd_mode_case cases[] = {
        {0, 2, RM_SLOT_CFG_USER_PORT, 0},
        {1, 1, 3, 0},
        {2, 2, RM_SLOT_CFG_USER_PORT, 1},
        {3, 2, 3, 0},
    };
    for (const nd_mode_case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        strap(c.mode, 0);
        testing::internal::CaptureStderr();
        EXPECT_EQ(plug_in_after_discovery(), 0);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(slot_item()[7] & 0x03, c.protection);
        EXPECT_EQ(slot_item()[RM_CFG_PREFERRED_PORT], c.preferred);
        EXPECT_EQ(nd_trap_count(err, "warn", "Cpe In Managed Chassis"), c.traps) << err;
    }
}

TEST_F(NskDriverKit, StageTwoPluginSeedsTheCache)
{
    EXPECT_EQ(plug_in_after_discovery(), 0);
    ASSERT_TRUE(nsk_stage2(e));
    uint8_t *c = cache();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c[NSKC_AGGR_OPER], 2);
    EXPECT_EQ(c[NSKC_LGA_ACTION], 2);
    EXPECT_EQ(c[NSKC_PM_ACTION], 2);
    EXPECT_NE(slot_item()[RM_CFG_FLAGS] & 0x80, 0);
    constexpr int sizes[] = {NSK_FLOW_ROWS, NSK_VLAN_ROWS, NSK_DSCP_ROWS, NSK_TAG_ROWS};
    for (int t = 0; t < 4; t++)
        EXPECT_EQ(nsk_table_size(e, static_cast<nsk_table>(t)), sizes[t]) << t;
    for (int p = 1; p <= NSK_PORTS; p++) {
        SCOPED_TRACE(p);
        EXPECT_EQ(port_cache(p)[NSKP_VKR + NSK_VKR_ACTION], 3);
        EXPECT_EQ(port_cache(p)[NSKP_LB_ACTION], 2);
        EXPECT_EQ(port_cache(p)[NSKP_LB_SWAP], 2);
        EXPECT_EQ(port_cache(p)[NSKP_LB_LAST], 2);
    }
    // The cable test fields are seeded for copper port 4, while pluggable port 1 keeps its zero.
    EXPECT_EQ(port_cache(4)[NSKP_CABLE_STATUS], 5);
    EXPECT_STREQ(reinterpret_cast<const char *>(port_cache(4) + NSKP_CABLE_TEXT), "no test data");
    EXPECT_EQ(port_cache(1)[NSKP_CABLE_STATUS], 0);
    // A row is keyed by chassis, slot and priority as big-endian words. Two neighbouring
    // priorities share a class: 0 and 1 give 1, 2 and 3 give 2, as prio / 2 drops the remainder.
    for (int prio = 0; prio < NSK_TAG_ROWS; prio++) {
        const uint8_t *r = nsk_tag_row(c, prio);
        EXPECT_EQ(get_be32(r + NSK_TR_CHASSIS), 1u);
        EXPECT_EQ(get_be32(r + NSK_TR_SLOT), static_cast<uint32_t>(NT_SLOT));
        EXPECT_EQ(get_be32(r + NSK_TR_PRIO), static_cast<uint32_t>(prio));
        EXPECT_EQ(get_be32(r + NSK_TR_CLASS), static_cast<uint32_t>(prio / 2 + 1));
    }
    // A new module's tables are cleared through the plug-in's items.
    EXPECT_FALSE(unit().sets.empty());
}

class NskDriverNoStage2 : public NskDriverKit {
protected:
    // Set in the constructor because the test framework runs that before SetUp, where the model is
    // built. The leading comma joins the fragment to the members before it.
    NskDriverNoStage2() { model_params = R"(, "model": {"name": "vx520_nskyvkq", "stage2": 0})"; }
};

TEST_F(NskDriverNoStage2, PluginLeavesTheCacheEmpty)
{
    EXPECT_EQ(plug_in_after_discovery(), 0);
    EXPECT_FALSE(nsk_stage2(e));
    for (int t = 0; t < 4; t++)
        EXPECT_EQ(nsk_table_size(e, static_cast<nsk_table>(t)), 0) << t;
    const uint8_t *c = cache();
    ASSERT_NE(c, nullptr);
    // The cache is there but stays all zero, including the action fields that a stage 2 plug-in
    // sets to 2 or 3.
    EXPECT_TRUE(std::all_of(c, c + NSK_CACHE_SIZE, [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(unit().sets.empty());
}

// Rows of the module's bit table on the general status and the items.
TEST_F(NskDriverKit, BitRowsReadTheSwitchesAndItems)
{
    struct nd_bit_case {
        const char *what;
        uint32_t func;
        int32_t idx;
        int get_op;
        uint32_t reg;
        uint8_t byte;
        uint32_t want;
    };
    constexpr uint32_t sw1 = 11, sw2 = 10;
    // Each case puts one byte into the bank and reads one function back. Some rows are inverted:
    // with 0x04 set SLOT_1000M reads 0, with the byte clear it reads 1. The speed field spans bits
    // 5 and 6, so 0x60 reads 3. The loopback bits of ports 2 and 3 sit in different bytes, 56 and
    // 54.
    const nd_bit_case cases[] = {
        {"mode 3", SLOT_MODE, 0, GET_OP_JUMPER, sw1, 0x03, 3},
        {"solo", SLOT_SOLO, 0, GET_OP_JUMPER, sw1, 0x01, 1},
        {"cpe", SLOT_CPE, 0, GET_OP_JUMPER, sw1, 0x02, 1},
        {"100M strap reads not gigabit", SLOT_1000M, 0, GET_OP_JUMPER, sw1, 0x04, 0},
        {"no strap reads gigabit", SLOT_1000M, 0, GET_OP_JUMPER, sw1, 0x00, 1},
        {"half duplex", SLOT_DUPLEX, 0, GET_OP_JUMPER, sw1, 0x80, 0},
        {"speed field", PORT_SPEED, 0, GET_OP_JUMPER, sw1, 0x60, 3},
        {"SW1_3", SW1_F03, 0, GET_OP_JUMPER, sw1, 0x04, 1},
        {"SW1_8", SW1_F08, 0, GET_OP_JUMPER, sw1, 0x80, 1},
        {"SW2_2", SW2_F02, 0, GET_OP_JUMPER, sw2, 0x02, 1},
        {"user OAM switch", NSK_FUNC_USER_OAM, 0, GET_OP_JUMPER, sw2, 0x08, 1},
        {"port 3 enable", PORT_ENABLE, 3, GET_OP_ADMIN, static_cast<uint32_t>(rm_port_cfg_at(3) + 6), 0x80, 1},
        {"port 4 enable", PORT_ENABLE, 4, GET_OP_ADMIN, static_cast<uint32_t>(rm_port_cfg_at(4) + 6), 0x80, 1},
        {"port 3 aneg", PORT_ANEG, 3, GET_OP_ADMIN, static_cast<uint32_t>(rm_port_cfg_at(3) + 11), 0x80, 1},
        {"port 4 link sense", PORT_ASENSE, 4, GET_OP_ADMIN, static_cast<uint32_t>(rm_port_cfg_at(4) + 6), 0x01, 1},
        {"port 2 loopback", PORT_LOOPBACK, 2, GET_OP_OPER, 56, 0x02, 1},
        {"port 3 loopback", PORT_LOOPBACK, 3, GET_OP_OPER, 54, 0x40, 1},
    };
    for (const nd_bit_case &c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t saved = e->pmem->bank[c.reg];
        e->pmem->bank[c.reg] = c.byte;
        uint32_t v = 99;
        EXPECT_EQ(bitGet(e, c.func, c.idx, &v, c.get_op), 0);
        EXPECT_EQ(v, c.want);
        e->pmem->bank[c.reg] = saved;
    }
}

TEST_F(NskDriverKit, DipRowsNameTheSwitches)
{
    const dip_row *d = vx520_nskyvkq_driver.dip_rows;
    EXPECT_EQ(d[0].func, SW1_F01);
    EXPECT_STREQ(d[0].silkscreen, "MODE");
    EXPECT_EQ(d[11].func, SW2_F04);
    EXPECT_STREQ(d[11].off_text, "Discard");
    EXPECT_STREQ(d[11].on_text, "Transparent");
    EXPECT_STREQ(d[11].description, "SW2_4: User Port OAMPDU handling");
    // Every row's switch has a row in the bit table.
    strap(0xFF, 0x0F);
    // Brings the strapped bytes from the model into the bank, where the jumper rows read them.
    // 0xFF and 0x0F turn on eight switches of SW1 and four of SW2, the twelve of dip_count.
    RmPollGenStatus(e, e->pmem->bank);
    for (int i = 0; i < vx520_nskyvkq_driver.dip_count; i++) {
        uint32_t v = 0;
        EXPECT_EQ(bitGet(e, d[i].func, 0, &v, GET_OP_JUMPER), 0) << i;
        EXPECT_EQ(v, 1u) << i;
    }
}

TEST_F(NskDriverKit, PortEnableGroupsTheUserPortsOfOneChassis)
{
    struct nd_group_case {
        uint32_t tag;
        int a, b;
        int32_t chassis_b;
        int want;
    };
    // Under tag 278 ports 3 and 4 group in either order as long as their chassis agree. A user
    // port with a trunk, or trunk 1 with trunk 2, gives 0, but a trunk still groups with itself.
    constexpr nd_group_case cases[] = {
        {278, 3, 4, 1, 1}, {278, 4, 3, 1, 1}, {278, 3, 1, 1, 0}, {278, 1, 2, 1, 0},
        {278, 3, 4, 2, 0}, {278, 2, 2, 1, 1},
    };
    for (const nd_group_case &c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + "/" + std::to_string(c.b) + " chassis " + std::to_string(c.chassis_b));
        at(c.b)->loc.idx[0] = c.chassis_b;
        EXPECT_EQ(nskyv_slot_kid_same_group(e, c.tag, at(c.a), at(c.b)), c.want);
        at(c.b)->loc.idx[0] = 1;
    }
    // Other tags keep the common rule.
    EXPECT_EQ(nskyv_slot_kid_same_group(e, 277, at(3), at(4)), default_kid_same_group(e, 277, at(3), at(4)));
}

TEST_F(NskDriverKit, FileCodesOfThePackageMembers)
{
    struct nd_file_case {
        const char *file;
        int code;
    };
    // The whole name decides, extension included: nskapp.cof is 1 while nskapp.bin is unknown and
    // gives -1. Two names share code 3, and the side makes no difference.
    constexpr nd_file_case cases[] = {
        {"nskapp.cof", 1}, {"nskfpga.bin", 2}, {"nskimgr", 3}, {"nskboot.bin", 3},
        {"nskparm", 4},    {"nskapp.bin", -1}, {"nskvrsn", -1}, {"", -1},
    };
    const RmHooks *h = rm_hooks(e);
    ASSERT_NE(h, nullptr);
    ASSERT_NE(h->GetFileCode, nullptr);
    for (const nd_file_case &c : cases)
        for (int side = 0; side <= 1; side++)
            EXPECT_EQ(h->GetFileCode(side, c.file), c.code) << c.file << " side " << side;
}

// The module's select byte written by a connection of the module's kinds.
TEST_F(NskDriverKit, ConnectionKindsOfTheModuleWriteItsSelectByte)
{
    struct nd_con_case {
        uint32_t kind;
        bool selects;
    };
    constexpr nd_con_case cases[] = {{1, true}, {3, true}, {0x4000, true}, {0x4001, true}, {2, false}, {0x3000, false}};
    for (const nd_con_case &c : cases) {
        SCOPED_TRACE(c.kind);
        for (uint8_t open = 0; open <= 1; open++) {
            sim_log_clear();
            if (open)
                nskyv_slot_con_open(e, c.kind);
            else
                nskyv_slot_con_close(e, c.kind);
            int selects = 0;
            // A select is an 'I' entry to the main device at offset 0 whose single byte is 1 for
            // open and 0 for close. The count must be exactly one, so a doubled write fails too.
            for (const sim_log_entry &l : sim_log())
                if (l.kind == 'I' && l.dev == e->main_devid && l.offset == 0 && l.bytes == nt_bytes{open})
                    selects++;
            EXPECT_EQ(selects, c.selects ? 1 : 0) << static_cast<int>(open);
        }
    }
    // The last selecting call in the loop was a close, which wrote 0; this turns the windows on
    // again.
    nskyv_slot_con_open(e, CON_ID_REGS);
}

// The poller reads the mark right after the plug-in, and replays the
// store's settings only into a module it finds unmarked.  The connection
// layer keeps a path open after use: the plug-in leaves the module's
// windows on as the layer believes them, or that read (and every exchange
// until the path moves) would meet no windows, or another module's.
TEST_F(NskDriverKit, ThePlugInLeavesTheWindowsOnForTheMarkReadAfterIt)
{
    // The windows answer only through the select byte, as this driver
    // switches them (the kit opened them as a YV module's).
    m->yv_mode = 0;
    con_init();
    ASSERT_EQ(con_open(e, CON_ID_REGS), 0);
    for (bool marked : {false, true}) {
        SCOPED_TRACE(marked);
        // The second round marks the module first and so shows that a plug-in keeps a mark already
        // set.
        if (marked) {
            ASSERT_EQ(rm_slot_set_mark(e), 0);
        }
        ASSERT_EQ(plug_in_after_discovery(), 0);
        EXPECT_TRUE(m->selected());
        int mark = -1;
        EXPECT_EQ(e->ops->get_mark(e, &mark), 0);
        EXPECT_EQ(mark, marked ? 1 : 0);
    }
}

TEST_F(NskDriverKit, PortToInterfaceIsThePortNumber)
{
    for (int n = 1; n <= NT_PORTS; n++) {
        uint8_t out = 0;
        EXPECT_EQ(nskyv_port_to_interface(at(n), &out), 0);
        EXPECT_EQ(out, n);
    }
}

// The module's ports answer where the unit behind them is: a port's own
// peer, else ports 1 and 2 the partner's peer (with the other unit port),
// the others the words they were given.
TEST_F(NskDriverKit, RemoteLocationOfAPortThroughTheDriversPortOps)
{
    // Lives on this function's stack, so port 1's link to it is cleared at the end, before
    // TearDown could follow it to an object that is gone.
    element far_port{};
    far_port.type = ELEMENT_PORT;
    far_port.loc.idx[0] = 2;
    far_port.loc.idx[1] = 7;
    far_port.loc.idx[2] = 1;
    for (int n = 1; n <= NT_PORTS; n++)
        at(n)->loc.idx[2] = static_cast<uint32_t>(n);
    to_port(at(3))->rm_chassis = 4;
    to_port(at(3))->rm_slot = 5;
    to_port(at(3))->rm_port = 6;
    // The peer is chassis 2, slot 7, port 1; port 2 borrows it and answers 2, 7 and the other
    // port, 2. Without a peer its outputs stay at -1. Port 3 gives its stored 4, 5, 6 although
    // port 1 has a peer.
    const struct {
        const char *name;
        int port;
        element *peer1;  // remote link of port 1
        int32_t chassis, slot, port_no;  // -1: left as it was
    } cases[] = {
        {"port 1's own peer", 1, &far_port, 2, 7, 1},
        {"port 2 borrows port 1's peer", 2, &far_port, 2, 7, 2},
        {"port 2 without a partner's peer", 2, nullptr, -1, -1, -1},
        {"port 3 keeps its words", 3, &far_port, 4, 5, 6},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        at(1)->remote_link = c.peer1;
        const port_override *o = vx520_nskyvkq_driver.overrides;
        // The walk has no end test and relies on the table having an override for each port named
        // in the cases.
        while (o->port != c.port)
            o++;
        const PortOps *ops = o->driver->port_ops;
        int32_t ch = -1, sl = -1, po = -1;
        // The getters return 0 even when there is no location to give, so only the untouched value
        // tells the difference.
        EXPECT_EQ(ops->getRMChassis(at(c.port), &ch, GET_OP_OPER), 0);
        EXPECT_EQ(ops->getRMSlot(at(c.port), &sl, GET_OP_OPER), 0);
        EXPECT_EQ(ops->getRMPort(at(c.port), &po, GET_OP_OPER), 0);
        EXPECT_EQ(ch, c.chassis);
        EXPECT_EQ(sl, c.slot);
        EXPECT_EQ(po, c.port_no);
    }
    at(1)->remote_link = nullptr;
}

}  // namespace
