// The TLV-managed service module's cache at work against the model: the
// configuration pass, the read-back at plug-in, the cache updates of RM
// SETs, the talk and the loopback time-out of the poll hooks, the user-OAM
// meta-MIB row.
#include "nsk_kit.h"

#include "sbtd/core/ro_tree_lock.h"
#include "sbtd/csl/events.h"
#include "sbtd/csl/metamib.h"
#include "libhearth/timing.h"
#include "libtagtree/tagtree.h"
#include "libwirecall/xmlrpc.h"
#include "simhw/control.h"

#include <algorithm>

namespace {

// Runs the driver's configuration pass, read-back, cache update and poll functions against the
// modelled module and checks both ends: cache, flags and log here, items, SETs and frames there. A
// test typically plants replies or faults in unit(), calls a driver function and compares. The
// configured mark lives in the module, and the driver judges by its copy in the image, so whoever
// changes the mark has to poll the general status afterwards. Derived fixtures add a remote CPE
// record behind trunk port 1, or a fake store with a minute clock for the loopback time-out.
bool nc_is_talk(const nt_bytes &frame) { return frame.size() > RM_F_CMD && frame[RM_F_CMD] == RM_CMD_TLV_TALK; }

class NskCacheKit : public NskTlvKit {
protected:
    void TearDown() override
    {
        // The meta-MIB table is not part of the fixture, so a row made by a slot poll would
        // outlast the record. It is removed while e can still give its interface index.
        metamib_table_delete_row(element_ifindex(e), -1);
        NskTlvKit::TearDown();
    }

    // The module's general status into the image: its mark, its DIP bytes.
    void poll_gen() { ASSERT_EQ(RmPollGenStatus(e, e->pmem->bank), 0); }
    bool model_marked() { return (m->local.at(SIM_RM_GEN_STATUS + SIM_TLV_GEN_MARK) & SIM_TLV_MARK_BIT) != 0; }
    // Sets the mark in the module and then polls, because a bit put into the image alone would be
    // lost at the next poll.
    void mark_module()
    {
        m->local.at(SIM_RM_GEN_STATUS + SIM_TLV_GEN_MARK) |= SIM_TLV_MARK_BIT;
        poll_gen();
    }
    // Types of the items the module was set, in order.
    nt_bytes set_types()
    {
        nt_bytes t;
        for (const nt_bytes &s : unit().sets)
            t.push_back(s[0]);
        return t;
    }
    // Counts SETs of the mark with exactly the one byte 1, whether they went to the local or the
    // remote side.
    int mark_sets()
    {
        return static_cast<int>(std::count_if(m->sets.begin(), m->sets.end(), [](const sim_rm_set &s) {
            return s.id == RM_SET_MARK && s.value == nt_bytes{1};
        }));
    }
    int talks()
    {
        return static_cast<int>(std::count_if(m->frames.begin(), m->frames.end(), nc_is_talk));
    }
    // A solo CPE: its own configuration is the daemon's to make.
    void be_solo_cpe() { e->pmem->bank[NT_DIP] = 0x03; }
    // Clears the one-shot flag first. A pass that stops sets it again, so the flag afterwards
    // tells how this pass ended and not an earlier one.
    int pass()
    {
        e->flags &= ~ELEM_ONESHOT_CFG;
        return nskyv_slot_exec_oneshot_cfg(e);
    }
};

// ---- the configuration pass ------------------------------------------------------------------

TEST_F(NskCacheKit, CoPassSendsSixteenItemsInOrderThenTheMark)
{
    testclock::manual clock;
    ASSERT_EQ(pass(), 0);
    EXPECT_EQ(m->cfg_blocks.size(), 1u);
    // Three items for the slot, one of type 25 and one of type 21 for each of four ports, the
    // cable test, then four more: 3 + 4 + 4 + 1 + 4 = 16.
    EXPECT_EQ(set_types(), (nt_bytes{5, 19, 1, 25, 25, 25, 25, 21, 21, 21, 21, 23, 29, 7, 39, 41}));
    // The per-port entries name ports 4, 3, 2, 1 and the cable test port 4.
    nt_bytes ports;
    // Items 3 to 11 are the eight per-port ones and the cable test. Byte 2 is the first value
    // byte, behind type and length. The size check keeps a short list from being read past its
    // end; the comparison below then fails instead.
    for (size_t i = 3; i < 12 && i < unit().sets.size(); i++)
        ports.push_back(unit().sets[i][2]);
    EXPECT_EQ(ports, (nt_bytes{4, 3, 2, 1, 4, 3, 2, 1, 4}));
    EXPECT_EQ(mark_sets(), 1);
    EXPECT_TRUE(testlog::contains("ENSK 1.3 config complete, setting HW_CONFIGURED bit\n"));
    EXPECT_FALSE(e->flags & ELEM_ONESHOT_CFG);
    // The pass marked the module, not the image; only this poll lets nskyv_is_configured see it.
    poll_gen();
    EXPECT_EQ(nskyv_is_configured(e), 1);
}

// What the pass sent shows on the control channel as the module took it:
// every TLV item and SET a transaction of the commit log in order, the
// configuration block byte for byte in "config".
TEST_F(NskCacheKit, ThePassShowsOnTheControlChannelInTheOrderTaken)
{
    testclock::manual clock;
    ASSERT_EQ(pass(), 0);
    ASSERT_EQ(m->cfg_blocks.size(), 1u);
    std::string log;
    for (const nt_bytes &s : unit().sets)
        log += "[[" + std::to_string(RM_CMD_TLV_SET * 256 + s[0]) + "," + std::to_string(s.size() > 2 ? s[2] : 0) +
               "]],";
    // The mark has to come last, after every item has been taken. It carries no trailing comma, so
    // it also closes the list.
    log += "[[" + std::to_string(RM_CMD_SET_LOCAL * 256 + RM_SET_MARK) + ",1]]";
    const std::string commits = sim_control_request(R"({"op": "module", "slot": 3, "action": "commits"})");
    // Matching the list with both its brackets also catches an extra transaction before or after
    // the expected ones.
    EXPECT_NE(commits.find("\"commits\":[" + log + "]"), std::string::npos) << commits;
    const nt_bytes &block = m->cfg_blocks[0];
    std::string hex;
    // The whole window is compared, with 00 expected behind the end of a shorter block. The first
    // byte has no space before it.
    for (size_t i = 0; i < SIM_RM_WINDOW; i++) {
        char b[4];
        snprintf(b, sizeof b, i ? " %02X" : "%02X", i < block.size() ? block[i] : 0);
        hex += b;
    }
    const std::string config =
        sim_control_request(R"({"op": "read", "device": "slot 3/config", "offset": 0, "len": )" +
                            std::to_string(SIM_RM_WINDOW) + "}");
    EXPECT_NE(config.find("\"bytes\":\"" + hex + "\""), std::string::npos) << config;
}

// The active trunk port the remote fixture's hooks name.
element *nc_trunk = nullptr;
// The argument is ignored, so both records get the same answer; a null nc_trunk stands for no
// active trunk.
element *nc_active_trunk(element *) { return nc_trunk; }
// Copies nt_hooks during static initialisation. That works because nt_hooks is defined earlier in
// the same translation unit and is therefore initialised first.
const RmHooks nc_trunk_hooks = [] {
    RmHooks h = nt_hooks;
    h.GetActiveTrunkPort = nc_active_trunk;
    return h;
}();
const RmFamily nc_trunk_family = {&nc_trunk_hooks, RmSm_States, nskyv_port_stats_timestamp};

// The CPE behind the module's trunk port 1, configured from here.
class NskRemoteCpeKit : public NskCacheKit {
protected:
    slot rrec{};
    std::array<port, NT_PORTS> rports{};
    std::array<element *, NT_PORTS + 1> rmap{};
    element *r = &rrec.me;

    void SetUp() override
    {
        NskCacheKit::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        m->set_trunk(true);  // the peer is reached over a connected line
        // The remote record hangs below local port 1 and uses the same controller and module row,
        // so both records lead to one modelled module.
        rm_elements::make(&rrec, 1, at(1), {NT_SLOT, NT_CONTROLLER, &nt_slot_ops, NT_PORTS, &row});
        r->devid = static_cast<int32_t>(NT_CONTROLLER);
        // The first index 2 is what makes the log call this record 2.3, while the local one is
        // 1.3.
        r->loc.idx[0] = 2;
        r->loc.idx[1] = NT_SLOT;
        r->nmaxchildren = NT_PORTS;
        r->bits = bitTableCompile(nt_bits, "NSKTEST");
        r->children_map = rmap.data();
        for (int n = 1; n <= NT_PORTS; n++) {
            port &p = rports[static_cast<size_t>(n - 1)];
            p.me.type = ELEMENT_PORT;
            p.me.id = n;
            p.me.parent = r;
            p.me.flags = ELEM_PRESENT;
            rmap[static_cast<size_t>(n)] = &p.me;
        }
        at(1)->remote_child = r;
        // Both records share this driver through the row, so the local slot gets the trunk hook as
        // well. It has to follow the base SetUp, which puts nt_family there.
        driver.rm_family = &nc_trunk_family;
        nc_trunk = at(1);
        uint8_t *rm = get_rm(r);
        rm_set_state(rm, RM_STATE_GEN_STATUS | RM_STATE_POLLING, true);
        rm_set_features(rm, RM_FEAT_SLOT_KNOWN | RM_FEAT_HS | RM_FEAT_CKSUM | RM_FEAT_STAGE2, true);
        nsk_set_table_sizes(r, true);
        // Marks the peer as a CPE in its own image; the local image is left as it is, so the two
        // ends differ.
        r->pmem->bank[NT_DIP] = 0x01;
    }
    void TearDown() override
    {
        // The remote record's table and registers are given back by hand, before the base TearDown
        // releases the local record whose port is its parent.
        if (r->bits)
            freeBitTableCache(r->bits);
        r->bits = nullptr;
        r->children_map = nullptr;
        if (r->pmem)
            freeRegs(r->pmem);
        r->pmem = nullptr;
        NskCacheKit::TearDown();
    }
    // The model keeps one unit for each end: 0 is the peer, 1 the local module that unit()
    // returns.
    sim_tlv_unit &peer() { return m->tlv->unit(0); }
};

TEST_F(NskRemoteCpeKit, CpePassSendsTwelveItemsAndNeverTheCoOnes)
{
    testclock::manual clock;
    // Precondition of the test: the pass is expected to configure this remote record, so it must
    // be writable from here.
    ASSERT_TRUE(RmIsReadWrite(r));
    r->flags &= ~ELEM_ONESHOT_CFG;
    ASSERT_EQ(nskyv_slot_exec_oneshot_cfg(r), 0);
    nt_bytes types;
    for (const nt_bytes &s : peer().sets)
        types.push_back(s[0]);
    // The first twelve types of the local pass, in the same order; 29, 7, 39 and 41 are left out.
    EXPECT_EQ(types, (nt_bytes{5, 19, 1, 25, 25, 25, 25, 21, 21, 21, 21, 23}));
    // Everything went over the line to the peer, so the local unit must not have taken a single
    // item.
    EXPECT_TRUE(unit().sets.empty());
    ASSERT_FALSE(m->sets.empty());
    EXPECT_EQ(m->sets.back().cmd, RM_CMD_SET_REMOTE);
    EXPECT_EQ(m->sets.back().id, RM_SET_MARK);
    EXPECT_EQ(m->sets.back().value, nt_bytes{1});
    EXPECT_TRUE(testlog::contains("ENSK 2.3 config complete, setting HW_CONFIGURED bit\n"));
}

TEST_F(NskRemoteCpeKit, TalkLocationsNameThePeerAndTheLocalModule)
{
    testclock::manual clock;
    // The location is seen from the module in the slot, not from the record passed in: asked
    // through r, the local location still gives e.
    EXPECT_EQ(nskyv_slot_from_loc(e, NSK_LOC_PEER), r);
    EXPECT_EQ(nskyv_slot_from_loc(e, NSK_LOC_LOCAL), e);
    EXPECT_EQ(nskyv_slot_from_loc(r, NSK_LOC_LOCAL), e);
    EXPECT_EQ(nskyv_slot_from_loc(r, NSK_LOC_PEER), r);

    // The peer's rate changed: read from the peer; its debug output is
    // named after it.
    peer().items[NSK_TLV_GET_USER_PORT_IR] = {0x00, 0x0F, 0x42, 0x40, 0x00, 0x00, 0x03, 0xE8};
    // The talk item carries only a location, no rate; the driver has to fetch the rate with a GET
    // from the end it names.
    sim_rm_tlv_talk(*m, 1, {NSK_TLV_GET_USER_PORT_IR, 1, NSK_LOC_PEER});
    // Length 4 covers the more flag, the location and the two characters.
    sim_rm_tlv_talk(*m, 1, {NSK_TLV_DEBUG_OUTPUT, 4, 0, NSK_LOC_PEER, 'o', 'k'});
    nskyv_check_slot_poll(e);
    EXPECT_EQ(get_be32(nsk_cache(r) + NSKC_IR_OPER), 1000u);
    EXPECT_EQ(get_be32(cache() + NSKC_IR_OPER), 0u);
    EXPECT_TRUE(testlog::contains("dbg(2.3): ok\n"));

    // Without an active trunk port the peer is none.
    nc_trunk = nullptr;
    EXPECT_EQ(nskyv_slot_from_loc(e, NSK_LOC_PEER), nullptr);
    sim_rm_tlv_talk(*m, 1, {NSK_TLV_DEBUG_OUTPUT, 5, 0, NSK_LOC_PEER, 'b', 'y', 'e'});
    nskyv_check_slot_poll(e);
    // With no record to name, the text is still logged, under the local name with "-remote" added.
    EXPECT_TRUE(testlog::contains("dbg(1.3-remote): bye\n"));
}

TEST_F(NskCacheKit, RefusalsPassedOverOrStoppingThePass)
{
    struct refusal_case {
        uint8_t type;
        uint8_t status;
        bool marked;
        size_t sets;  // items sent
    };
    // A refused loss and gain, performance monitor or traffic generator item is passed over, and
    // so is a pending rate. A refused access control stops the pass at the first item, IOMETRIX at
    // the thirteenth. The refused item counts as sent, hence 1 and 13.
    const refusal_case cases[] = {
        {NSK_TLV_SET_LOSS_GAIN, NSK_ST_RESTRICTED, true, 16},
        {NSK_TLV_SET_PERF_MON, 0x42, true, 16},
        {NSK_TLV_SET_TRAFFIC_GEN, NSK_ST_RESTRICTED, true, 16},
        {NSK_TLV_SET_ACC_CONTROL, NSK_ST_RESTRICTED, false, 1},
        {NSK_TLV_SET_IOMETRIX, 0x42, false, 13},
        {NSK_TLV_SET_USER_PORT_IR, NSK_ST_PENDING, true, 16},
    };
    testclock::manual clock;
    for (const refusal_case &c : cases) {
        SCOPED_TRACE(c.type);
        // The lists and faults of the previous case are dropped, so that the counts below belong
        // to this case alone.
        unit().sets.clear();
        m->sets.clear();
        unit().faults.clear();
        unit().faults[c.type].status = c.status;
        pass();
        EXPECT_EQ(unit().sets.size(), c.sets);
        EXPECT_EQ(mark_sets(), c.marked ? 1 : 0);
        // The flag and the mark are opposites: a pass that did not mark the module has to leave
        // the flag set, or nothing would run it again.
        EXPECT_EQ((e->flags & ELEM_ONESHOT_CFG) != 0, !c.marked);
    }
    EXPECT_TRUE(testlog::contains("process_tlv_response(1.3): tlv id 0x05 configuration restriction violation\n"));
    // 0x1d is type 29, the thirteenth item, and 66 is the status 0x42 given in the table.
    EXPECT_TRUE(testlog::contains("process_tlv_response(1.3): tlv id 0x1d response error code = 66\n"));
    EXPECT_TRUE(testlog::contains("process_tlv_response(1.3): tlv id 0x01 response pending\n"));

    // The refused access control leaves the flag set: the next detection
    // pass runs it again and, accepted now, marks the module.
    unit().faults.clear();
    unit().faults[NSK_TLV_SET_ACC_CONTROL].status = NSK_ST_RESTRICTED;
    m->sets.clear();
    pass();
    ASSERT_TRUE(e->flags & ELEM_ONESHOT_CFG);
    unit().faults.clear();
    ASSERT_EQ(pass(), 0);
    EXPECT_EQ(mark_sets(), 1);
}

TEST_F(NskCacheKit, PendingRateReplyGivesTheRateOper)
{
    testclock::manual clock;
    // The second word, 0x000F4240, is 1000000. The wanted rate set below is 2000000, so the value
    // found in NSKC_IR_OPER must come from the module and cannot be a copy of the wish.
    unit().items[NSK_TLV_GET_USER_PORT_IR] = {0, 0, 0, 0, 0x00, 0x0F, 0x42, 0x40};
    unit().faults[NSK_TLV_SET_USER_PORT_IR].status = NSK_ST_PENDING;
    put_be32(cache() + NSKC_IR_ADMIN, 2000000);
    ASSERT_EQ(pass(), 0);
    EXPECT_EQ(get_be32(cache() + NSKC_IR_OPER), 1000000u);
}

TEST_F(NskCacheKit, PassStopsWithoutReplyRefusedBlockOrPortElement)
{
    testclock::manual clock;
    // A missing port element: nothing per port is sent, the module unmarked.
    map[2] = nullptr;
    EXPECT_EQ(pass(), -1);
    // The ports run from 4 down, so ports 4 and 3 still get their type 25 item before the gap at
    // port 2 stops the pass.
    EXPECT_EQ(set_types(), (nt_bytes{5, 19, 1, 25, 25}));
    EXPECT_TRUE(e->flags & ELEM_ONESHOT_CFG);
    // The port goes back into the map first, so that the next stop can only be due to the silent
    // item.
    map[2] = at(2);

    // No reply to an item.
    unit().sets.clear();
    unit().faults[NSK_TLV_SET_TAG_MAP].silent = true;
    EXPECT_EQ(pass(), -1);
    EXPECT_EQ(set_types(), (nt_bytes{5}));  // the silent one is not kept
    EXPECT_TRUE(e->flags & ELEM_ONESHOT_CFG);
    unit().faults.clear();

    // Command 129 refused: no item at all.
    unit().sets.clear();
    // The configuration block goes out before the items, so its refusal ends the pass with neither
    // an item nor the mark sent.
    m->fault_nack(0x70, 10, RM_CMD_SLOT_CFG);
    EXPECT_EQ(pass(), -1);
    EXPECT_TRUE(unit().sets.empty());
    EXPECT_EQ(mark_sets(), 0);
    EXPECT_TRUE(e->flags & ELEM_ONESHOT_CFG);
}

TEST_F(NskCacheKit, NoItemWithoutStage2)
{
    testclock::manual clock;
    rm_set_features(get_rm(e), RM_FEAT_STAGE2, false);
    // The pass counts as successful without stage 2: the block is sent, and items and mark are
    // left out.
    EXPECT_EQ(pass(), 0);
    EXPECT_EQ(m->cfg_blocks.size(), 1u);
    EXPECT_TRUE(unit().sets.empty());
    EXPECT_EQ(mark_sets(), 0);
}

// ---- cache updates of RM SETs ----------------------------------------------------------------

TEST_F(NskCacheKit, UpdateCacheRecordsTheTableIds)
{
    struct update_case {
        uint32_t id;
        nt_bytes value;
        int port;    // 0 the slot item, else that port's item
        int at;      // the byte that changes
        uint8_t before, after;
    };
    // Several ids share one flag byte, so a row gives the byte before and after: 0xFF to 0x7F
    // shows that only bit 7 is cleared. Id 7 spreads over bytes 6, 9 and 11 of port 4. Id 20 keeps
    // 3 as 3 but stores 2 as 4. Id 21 names no port, so its rows look at ports 1, 2 and 4.
    const update_case cases[] = {
        {2, {3, 1}, 3, 6, 0x00, 0x80},
        {2, {4, 0}, 4, 6, 0xFF, 0x7F},
        {6, {1}, 0, 6, 0x00, 0x01},
        {7, {4, 0x80, 2, 1}, 4, 6, 0x00, 0x04},
        {7, {4, 0x80, 2, 1}, 4, 9, 0x00, 0x02},
        {7, {4, 0x80, 2, 1}, 4, 11, 0x00, 0x80},
        {20, {3}, 0, 9, 4, 3},
        {20, {2}, 0, 9, 4, 4},
        {21, {0, 0x01, 0x2C}, 2, 16, 0x55, 0x00},
        {21, {0, 0x01, 0x2C}, 1, 18, 0x00, 0x01},
        {21, {0, 0x01, 0x2C}, 4, 19, 0x00, 0x2C},
        {22, {1}, 0, 6, 0x00, 0x02},
        {24, {1}, 0, 6, 0x00, 0x04},
        {29, {3, 7}, 3, 10, 0x00, 7},
        {31, {1, 1}, 1, 6, 0x80, 0x81},
        {NSK_SET_USER_OAM, {1}, 0, 6, 0x00, 0x40},
        {NSK_SET_USER_OAM, {0}, 0, 6, 0xFF, 0xBF},
    };
    // The byte is recorded with and without the mark; only the result differs. 0 leaves the value
    // in the cache for the configuration pass, 1 says that it must also be sent now.
    for (int configured = 0; configured <= 1; configured++) {
        m->local.at(SIM_RM_GEN_STATUS + SIM_TLV_GEN_MARK) = configured ? SIM_TLV_MARK_BIT : 0;
        poll_gen();
        for (const update_case &c : cases) {
            SCOPED_TRACE(testing::Message() << "id " << c.id << " byte " << c.at << " configured " << configured);
            // Port items are reached through the port element; the slot item lies at RM_SLOT_CFG
            // in the image.
            uint8_t *item = c.port ? nsk_tlv_from_pi(at(c.port)) : e->pmem->bank + RM_SLOT_CFG;
            item[c.at] = c.before;
            EXPECT_EQ(nskyv_UpdateCache(e, c.id, c.value.data(), static_cast<int>(c.value.size())), configured);
            EXPECT_EQ(item[c.at], c.after);
        }
    }
    // An id the items do not keep: nothing recorded, sent at once.
    uint8_t before[RM_SLOT_CFG_SIZE + NSK_PORTS * RM_PORT_CFG_SIZE];
    // The slot item and the port items lie one behind the other, so one copy covers them all, and
    // the comparison at the end covers all four calls.
    memcpy(before, e->pmem->bank + RM_SLOT_CFG, sizeof before);
    m->local.at(SIM_RM_GEN_STATUS + SIM_TLV_GEN_MARK) = 0;
    poll_gen();
    const uint8_t v[] = {1, 2};
    EXPECT_NE(nskyv_UpdateCache(e, 25, v, 2), 0);
    EXPECT_NE(nskyv_update_cache_hook(e, 3, v, 2), 0);
    // Too few value bytes, a port beyond the items: nothing recorded.
    EXPECT_EQ(nskyv_UpdateCache(e, 7, v, 2), 1);
    const uint8_t far[] = {9, 1};
    EXPECT_EQ(nskyv_UpdateCache(e, 2, far, 2), 0);
    EXPECT_EQ(memcmp(before, e->pmem->bank + RM_SLOT_CFG, sizeof before), 0);
}

// ---- read-back at plug-in --------------------------------------------------------------------

// A configuration block as command 129 carries it: slot item, port items.
nt_bytes nc_block(uint8_t tag, uint8_t speed3, uint8_t speed4)
{
    nt_bytes b(RM_SLOT_CFG_SIZE + NSK_PORTS * RM_PORT_CFG_SIZE);
    // Each byte is the tag plus its index, cut to eight bits, so blocks with different tags differ
    // everywhere except in the bytes set below.
    for (size_t i = 0; i < b.size(); i++)
        b[i] = static_cast<uint8_t>(tag + i);
    // Not 0, so that the test can see the read-back reset this byte to 0.
    b[RMYV_CFG_SELECTED] = 2;
    // Port 3 is the third port item, hence two port items are skipped behind the slot item.
    b[RM_SLOT_CFG_SIZE + 2 * RM_PORT_CFG_SIZE + RMYV_CFG_SPEED] = speed3;
    b[RM_SLOT_CFG_SIZE + 3 * RM_PORT_CFG_SIZE + RMYV_CFG_SPEED] = speed4;
    return b;
}

TEST_F(NskCacheKit, ReadBackOfAConfiguredCpeTakesTheSecondHalf)
{
    testclock::manual clock;
    struct speed_case {
        uint8_t wire3, wire4, cache3, cache4;
    };
    // The cached speed is one less than that on the wire: 3 on port 3 becomes 2, and 1 on port 4
    // becomes 0. The exception is port 4 in the first row, where 3 becomes 1.
    const speed_case cases[] = {{2, 3, 1, 1}, {2, 2, 1, 1}, {3, 1, 2, 0}};
    for (const speed_case &c : cases) {
        SCOPED_TRACE(testing::Message() << int{c.wire3} << "/" << int{c.wire4});
        // The first half carries tag 0x10 and the second 0x60, so a read-back that took the wrong
        // half fails on nearly every byte.
        nt_bytes whole = nc_block(0x10, 1, 1);
        nt_bytes own = nc_block(0x60, c.wire3, c.wire4);
        whole.insert(whole.end(), own.begin(), own.end());
        m->cfg_blocks = {whole};
        unit().gets.clear();
        // Marking polls the general status, DIP bytes included, so the CPE bit has to be written
        // after it.
        mark_module();
        be_cpe();
        ASSERT_EQ(nskyv_get_slot_config(e), 0);
        nt_bytes want = own;
        want[RMYV_CFG_SELECTED] = 0;
        want[RM_SLOT_CFG_SIZE + 2 * RM_PORT_CFG_SIZE + RMYV_CFG_SPEED] = c.cache3;
        want[RM_SLOT_CFG_SIZE + 3 * RM_PORT_CFG_SIZE + RMYV_CFG_SPEED] = c.cache4;
        EXPECT_EQ(nt_bytes(e->pmem->bank + RM_SLOT_CFG, e->pmem->bank + RM_SLOT_CFG + want.size()), want);
        EXPECT_FALSE(gets_of(NSK_TLV_GET_ACC_CONTROL).empty());
        EXPECT_FALSE(gets_of(NSK_TLV_GET_EEPROM).empty());
    }
    EXPECT_TRUE(testlog::contains("nskyv_get_slot_config 1.3 TAVNM will read READ configuration from board"));
}

TEST_F(NskCacheKit, FailedReadBackKeepsTheSeededItemsAndRunsNoReader)
{
    testclock::manual clock;
    mark_module();
    uint8_t *items = e->pmem->bank + RM_SLOT_CFG;
    // A pattern that counts up from 0xA0, so that a partly written item would show as well as a
    // fully written one.
    for (int i = 0; i < RM_SLOT_CFG_SIZE + NSK_PORTS * RM_PORT_CFG_SIZE; i++)
        items[i] = static_cast<uint8_t>(0xA0 + i);
    nt_bytes seeded(items, items + RM_SLOT_CFG_SIZE + NSK_PORTS * RM_PORT_CFG_SIZE);
    m->fault_nack(0x70, 10, RM_CMD_GET_CFG);
    unit().gets.clear();
    EXPECT_EQ(nskyv_get_slot_config(e), -1);
    EXPECT_EQ(nt_bytes(items, items + seeded.size()), seeded);
    EXPECT_TRUE(testlog::contains("nskyv_get_slot_config: failed local slot read config 1.3\n"));
    // The EEPROM read does not depend on the configuration and still happens; the readers that
    // would fill the cache from the module are skipped.
    ASSERT_EQ(unit().gets.size(), 1u);  // the EEPROM alone
    EXPECT_EQ(unit().gets[0][0], NSK_TLV_GET_EEPROM);
}

TEST_F(NskCacheKit, NewModuleGetsItsTablesCleared)
{
    testclock::manual clock;
    poll_gen();
    EXPECT_EQ(nskyv_get_slot_config(e), 0);
    EXPECT_TRUE(testlog::contains("nskyv_get_slot_config 1.3 TAVNM will configure the board"));
    // An unmarked module may hold tables from earlier use, so they are reset here; the
    // configuration itself is not sent by this function.
    EXPECT_EQ(set_types(), (nt_bytes{NSK_TLV_CLEAR_FLOW_TABLE, NSK_TLV_SET_VLAN_MAP, NSK_TLV_SET_DSCP_MAP}));
    EXPECT_EQ(gets_of(NSK_TLV_GET_EEPROM).size(), 1u);
    EXPECT_TRUE(gets_of(NSK_TLV_GET_ACC_CONTROL).empty());
}

TEST_F(NskCacheKit, MarkOutlivesARestartOfTheDaemon)
{
    testclock::manual clock;
    ASSERT_EQ(pass(), 0);
    // sbtd starts again: a fresh image, the module keeps its mark.
    memset(e->pmem->bank, 0, RM_STATUS_IMAGE_SIZE);
    EXPECT_EQ(nskyv_is_configured(e), 0);
    poll_gen();
    EXPECT_EQ(nskyv_is_configured(e), 1);
}

// ---- talk ------------------------------------------------------------------------------------

nt_bytes nc_debug_item(uint8_t more, const std::string &text)
{
    // The length counts the more flag and the location besides the text, hence 2 plus its size. It
    // is one byte, so the text may have at most 253 characters.
    nt_bytes item = {NSK_TLV_DEBUG_OUTPUT, static_cast<uint8_t>(2 + text.size()), more, NSK_LOC_LOCAL};
    item.insert(item.end(), text.begin(), text.end());
    return item;
}

TEST_F(NskCacheKit, DebugOutputWithMoreFlagTalksEightTimesAPoll)
{
    testclock::manual clock;
    EXPECT_EQ(nskyv_check_slot_poll(e), 0);
    EXPECT_EQ(talks(), 0);  // nothing waits: no CALL_ME
    // Ten items of 150 letters, a to j. Eight talks in a poll bring a to h, so i and j have to
    // wait, which the log checks below confirm.
    for (int i = 0; i < 10; i++)
        sim_rm_tlv_talk(*m, 1, nc_debug_item(1, std::string(150, static_cast<char>('a' + i))));
    // Forgets earlier handshake writes, so that the CALL_ME found below belongs to this poll.
    m->hs_writes.clear();
    EXPECT_EQ(nskyv_check_slot_poll(e), 0);
    EXPECT_EQ(talks(), 8);
    EXPECT_TRUE(std::any_of(m->hs_writes.begin(), m->hs_writes.end(),
                            [](uint8_t v) { return (v & SIM_RM_HS_CALL_ME) != 0; }));  // CALL_ME handed back
    // A talk carries no item: the side byte alone.
    auto talk = std::find_if(m->frames.begin(), m->frames.end(), nc_is_talk);
    ASSERT_NE(talk, m->frames.end());
    // The first and last byte of the frame are cut off; what remains is the command, the slot, a
    // length and the side.
    EXPECT_EQ(nt_bytes(talk->begin() + 1, talk->end() - 1), (nt_bytes{RM_CMD_TLV_TALK, NT_SLOT, 2, RM_SIDE_LOCAL}));
    uint8_t none[NSK_TLV_BUF] = {};
    // Unlike a talk, a SET or GET without any item bytes gives 0.
    EXPECT_EQ(rm_tlv_message(e, RM_CMD_TLV_SET, none, 0, 4, NSK_TLV_BUF), 0);
    EXPECT_EQ(rm_tlv_message(e, RM_CMD_TLV_GET, none, 0, 4, NSK_TLV_BUF), 0);
    EXPECT_TRUE(testlog::contains("dbg(1.3): " + std::string(150, 'a') + "\n"));
    EXPECT_TRUE(testlog::contains("dbg(1.3): " + std::string(150, 'h') + "\n"));
    EXPECT_FALSE(testlog::contains(std::string(150, 'i')));
    // Trace suppression must not stay on after the poll, or later traffic would go untraced.
    EXPECT_FALSE(rm_has_state(get_rm(e), RM_STATE_TRACE_SUPPRESS));
    // The last output without the flag ends the next poll's talk.
    m->frames.clear();
    // Drops the two items still waiting, so that the next poll meets only the one without the more
    // flag.
    unit().talk.clear();
    sim_rm_tlv_talk(*m, 1, nc_debug_item(0, "done"));
    nskyv_check_slot_poll(e);
    EXPECT_EQ(talks(), 1);
    EXPECT_TRUE(testlog::contains("dbg(1.3): done\n"));
}

TEST_F(NskCacheKit, TalkItemsInOrderAndTheAccessControlStop)
{
    testclock::manual clock;
    unit().items[NSK_TLV_GET_USER_PORT_IR] = {0x00, 0x0F, 0x42, 0x40, 0x00, 0x01, 0x86, 0xA0};
    // A refused access control ends the reply: the rate is not read.
    sim_rm_tlv_talk(*m, 1, {NSK_TLV_SET_ACC_CONTROL, 2, 3, NSK_LOC_LOCAL});
    sim_rm_tlv_talk(*m, 1, {NSK_TLV_GET_USER_PORT_IR, 1, NSK_LOC_LOCAL});
    nskyv_check_slot_poll(e);
    EXPECT_TRUE(testlog::contains("1.3: processing delayed AccControl result\n"));
    EXPECT_TRUE(testlog::contains("nsk_process_talk_tlv(1.3): VLAN Access Control process code = 3\n"));
    EXPECT_TRUE(gets_of(NSK_TLV_GET_USER_PORT_IR).empty());
    EXPECT_EQ(get_be32(cache() + NSKC_IR_OPER), 0u);

    // Accepted, then the rate's refresh: read; a peer with no active trunk
    // names no slot.
    sim_rm_tlv_talk(*m, 1, {NSK_TLV_SET_ACC_CONTROL, 2, 0, NSK_LOC_LOCAL});
    // This fixture has no active trunk hook, so the peer gives no slot. The item is logged and
    // skipped, and the one behind it is still handled: exactly one rate GET follows.
    sim_rm_tlv_talk(*m, 1, {NSK_TLV_GET_FLOW_ROWS, 1, NSK_LOC_PEER});
    sim_rm_tlv_talk(*m, 1, {NSK_TLV_GET_USER_PORT_IR, 1, NSK_LOC_LOCAL});
    nskyv_check_slot_poll(e);
    EXPECT_TRUE(testlog::contains("null slot: me=1.3 tlvLoc = 0\n"));
    EXPECT_TRUE(testlog::contains("1.3: processing UserPortOperIR refresh indication\n"));
    EXPECT_EQ(gets_of(NSK_TLV_GET_USER_PORT_IR).size(), 1u);
    EXPECT_EQ(get_be32(cache() + NSKC_IR_OPER), 100000u);
}

TEST_F(NskCacheKit, IllFormedTalkRepliesEndTheirHandling)
{
    // Handed straight to the parser, without the model. The first claims five value bytes and has
    // one. The third begins with a complete item, yet no rate is read for it either.
    const nt_bytes replies[] = {
        {NSK_TLV_GET_USER_PORT_IR, 5, NSK_LOC_LOCAL},           // item runs past the reply
        {NSK_TLV_DEBUG_OUTPUT, 0},                              // no value
        {NSK_TLV_GET_USER_PORT_IR, 1, NSK_LOC_LOCAL, 0xFF},     // a stray byte after it
    };
    for (const nt_bytes &r : replies)
        EXPECT_EQ(nsk_process_talk_tlv(e, r.data(), static_cast<int>(r.size()), true), 0);
    EXPECT_TRUE(gets_of(NSK_TLV_GET_USER_PORT_IR).empty());
    // A debug item's text ends at its item: the next item is not printed.
    nt_bytes two = nc_debug_item(0, "abc");
    nt_bytes tail = nc_debug_item(0, "xyz");
    two.insert(two.end(), tail.begin(), tail.end());
    EXPECT_EQ(nsk_process_talk_tlv(e, two.data(), static_cast<int>(two.size()), true), 0);
    EXPECT_TRUE(testlog::contains("dbg(1.3): abc\n"));
    EXPECT_FALSE(testlog::contains("xyz"));
}

TEST_F(NskCacheKit, NoTalkWhileADownloadListIsHeld)
{
    testclock::manual clock;
    sim_rm_tlv_talk(*m, 1, nc_debug_item(0, "held"));
    // The item stays queued in the model: the hook must not talk while this state is set, even
    // though output is waiting.
    rm_set_state(get_rm(e), RM_STATE_FILE_LIST, true);
    nskyv_check_slot_poll(e);
    EXPECT_EQ(talks(), 0);
    EXPECT_FALSE(rm_has_state(get_rm(e), RM_STATE_TRACE_SUPPRESS));
    // Without stage 2 the hook sends nothing at all.
    rm_set_state(get_rm(e), RM_STATE_FILE_LIST, false);
    rm_set_features(get_rm(e), RM_FEAT_STAGE2, false);
    m->frames.clear();
    nskyv_check_slot_poll(e);
    EXPECT_TRUE(m->frames.empty());
}

TEST_F(NskCacheKit, RefreshReadsWhatIsRunning)
{
    struct refresh_case {
        uint8_t lga, pm, aggr_admin, aggr_oper;
        bool reads_lga, reads_pm, reads_aggr;
    };
    // Loss and gain is read for actions 3 and 5, not for 2 and 6; the performance monitor for 3, 5
    // and 7, not for 6. Link aggregation is read when the wanted and the running value differ, and
    // also when both are 0; equal values of 2 need no read.
    const refresh_case cases[] = {
        {3, 5, 2, 2, true, true, false},
        {5, 7, 3, 2, true, true, true},
        {2, 6, 2, 3, false, false, true},
        {6, 3, 0, 0, false, true, true},
    };
    testclock::manual clock;
    for (const refresh_case &c : cases) {
        SCOPED_TRACE(testing::Message() << int{c.lga} << "/" << int{c.pm});
        cache()[NSKC_LGA_ACTION] = c.lga;
        cache()[NSKC_PM_ACTION] = c.pm;
        cache()[NSKC_AGGR_ADMIN] = c.aggr_admin;
        cache()[NSKC_AGGR_OPER] = c.aggr_oper;
        unit().gets.clear();
        nskyv_check_slot_poll(e);
        EXPECT_EQ(!gets_of(NSK_TLV_GET_LOSS_GAIN).empty(), c.reads_lga);
        EXPECT_EQ(!gets_of(NSK_TLV_GET_PERF_MON).empty(), c.reads_pm);
        EXPECT_EQ(!gets_of(NSK_TLV_GET_LINK_AGGR).empty(), c.reads_aggr);
    }
}

// ---- loopback time-out -----------------------------------------------------------------------

struct nc_store_state {
    int32_t timeout = 0;
    int sets = 0;
    bool held = false;          // the tree lock was held for writing
    // Lets the fake setter reach the model and switch its loopback off.
    sim_tlv_unit *unit = nullptr;
};
// The store functions are plain function pointers without a context argument, so their state has
// to be global.
nc_store_state nc_store;

int nc_store_get(const location *loc, uint32_t tag, int32_t *value, int)
{
    // Answers only for the time-out tag at chassis 1, a location with a single index; any other
    // question fails.
    if (tag != NSK_TAG_CHASSIS_LOOPBACK_TIMEOUT || loc->nidx != 1 || loc->idx[0] != 1)
        return -1;
    *value = nc_store.timeout;
    return 0;
}

int nc_store_set(const location *loc, uint32_t tag, int32_t value, int set_op, sbuf *)
{
    // Takes only the committed value 2 for port 1. Anything else is refused and not counted, so a
    // wrong request shows as a missing SET.
    if (tag != NSK_TAG_PORT_LOOPBACK_ACTION || value != 2 || set_op != SET_OP_COMMIT || loc_port(loc) != 1)
        return -1;
    nc_store.sets++;
    // Sampled inside the call, because the lock is given up again by the time the test can look.
    nc_store.held = ro_tree_write_held() != 0;
    // What the port's setter does: the module's loopback goes off.
    nc_store.unit->items[NSK_TLV_GET_LOOPBACK][1] = 2;
    return 0;
}

const NskStore nc_fake_store = {nc_store_get, nc_store_set};

// Events of the ring whose message holds the text.
int nc_events_with(const std::string &text)
{
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    xmlrpc_value *all = get_events_after(&env, 0, 7, EVENT_RING_SLOTS, 0, 0);
    int n = 0;
    int size = all ? xmlrpc_array_size(&env, all) : 0;
    for (int i = 0; i < size; i++) {
        const char *message = nullptr;
        // Picks the message member and ignores the others. The text is used only while the array
        // is still held.
        xmlrpc_parse_value(&env, xmlrpc_array_get_item(&env, all, i), "({s:s,*}*)", "message", &message);
        if (!env.fault_occurred && message && strstr(message, text.c_str()))
            n++;
        // An event without a message leaves a fault in the environment; starting it afresh keeps
        // that from spoiling the following events.
        xmlrpc_env_clean(&env);
        xmlrpc_env_init(&env);
    }
    if (all)
        xmlrpc_DECREF(all);
    xmlrpc_env_clean(&env);
    return n;
}

class NskLoopbackKit : public NskCacheKit {
protected:
    const NskStore *saved = nullptr;
    void SetUp() override
    {
        NskCacheKit::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        saved = nsk_store;
        // The store pointer is global, so the previous one is kept and put back in TearDown for
        // the tests that follow.
        nsk_store = &nc_fake_store;
        // Cleared before the unit is set, since this also wipes the pointer left by an earlier
        // test.
        nc_store = {};
        nc_store.unit = &unit();
        snprintf(at(1)->loc.text, sizeof at(1)->loc.text, "1.3.1");
        at(1)->loc.idx[0] = 1;
        at(1)->loc.idx[1] = NT_SLOT;
        at(1)->loc.idx[2] = 1;
        at(1)->loc.nidx = 3;
        // Every port starts at rest: loopback off and already seen off, traffic generator and
        // cable test not running. A poll then reads only what a test switches on.
        for (int n = 1; n <= NT_PORTS; n++) {
            prec(n)[NSKP_LB_ACTION] = prec(n)[NSKP_LB_LAST] = 2;
            prec(n)[NSKP_VKR + NSK_VKR_ACTION] = 3;
            prec(n)[NSKP_CABLE_STATUS] = 5;
        }
        mark_module();
        // Port 1 set to a smart loopback, which the module runs.
        prec(1)[NSKP_LB_ACTION] = 3;
        // Byte 1 is the action; the fake setter turns it to 2, so the next poll reads the loopback
        // as off.
        unit().items[NSK_TLV_GET_LOOPBACK] = {1, 3, 3, 0, 0x11, 0x22, 0x33, 0x44, 0x55, 0, 100};
        // The event ring is not cleared between tests, so the counts so far are kept and nc_traps
        // gives the difference.
        traps_before_on = nc_events_with("Port 1.3.1 Loopback On");
        traps_before_off = nc_events_with("Port 1.3.1 Loopback Off");
    }
    void TearDown() override
    {
        nsk_store = saved;
        NskCacheKit::TearDown();
    }
    int traps_before_on = 0, traps_before_off = 0;
    // Loopback traps of port 1 since the test began.
    int nc_traps(const char *what)
    {
        int base = strstr(what, "On") ? traps_before_on : traps_before_off;
        return nc_events_with(std::string("Port 1.3.1 ") + what) - base;
    }
    // The uptime in whole minutes, counted from 1: 0 to 59 seconds give 1, 60 gives 2. It is
    // therefore not 0, the value NSKP_LB_START holds when no start is recorded.
    uint32_t minute() { return static_cast<uint32_t>((GetSysUpTimeInt() + 60) / 60); }
    void to_minute(uint32_t target, testclock::manual &clock)
    {
        // Steps of one second stop at the very beginning of the target minute; a minute already
        // reached leaves the clock alone.
        while (minute() < target)
            clock.advance_ms(1000);
    }
};

TEST_F(NskLoopbackKit, TimeOutOfOneMinuteSwitchesTheLoopbackOff)
{
    testclock::manual clock;
    nc_store.timeout = 1;
    nskyv_port_poll(at(1));  // seen on: the loopback-on trap, no start yet
    EXPECT_EQ(prec(1)[NSKP_LB_LAST], 3);
    uint32_t first = minute();
    nskyv_port_poll(at(1));
    EXPECT_EQ(get_be32(prec(1) + NSKP_LB_START), first);
    to_minute(first + 1, clock);
    nskyv_port_poll(at(1));
    // Whole minutes can differ by 1 after a single second, so a difference equal to the time-out
    // is not enough. With a time-out of 1 the switch-off comes at first + 2.
    EXPECT_EQ(nc_store.sets, 0);
    to_minute(first + 2, clock);
    nskyv_port_poll(at(1));
    EXPECT_EQ(nc_store.sets, 1);
    EXPECT_TRUE(nc_store.held);
    EXPECT_FALSE(ro_tree_write_held());
    EXPECT_EQ(testlog::count("1.3.1: Disabling loopback after 1 minute.\n"), 1);
    // The start is cleared together with the switch-off, so a later loopback is timed from its own
    // beginning.
    EXPECT_EQ(get_be32(prec(1) + NSKP_LB_START), 0u);
    // The module is already off, but this poll had read its state before the SET, so no trap has
    // been raised yet.
    EXPECT_EQ(nc_traps("Loopback Off"), 0);
    // The next poll sees it off: one loopback-off trap.
    nskyv_port_poll(at(1));
    EXPECT_EQ(prec(1)[NSKP_LB_LAST], 2);
    // One more poll shows that neither the SET nor the trap is repeated.
    nskyv_port_poll(at(1));
    EXPECT_EQ(nc_store.sets, 1);
    EXPECT_EQ(nc_traps("Loopback On"), 1);
    EXPECT_EQ(nc_traps("Loopback Off"), 1);
}

TEST_F(NskLoopbackKit, TimeOutTextsAndNoTimeOut)
{
    testclock::manual clock;
    nc_store.timeout = 5;
    nskyv_port_poll(at(1));
    // Two polls are needed: the first notices the loopback, the second records the start minute.
    nskyv_port_poll(at(1));
    uint32_t first = minute();
    to_minute(first + 5, clock);
    nskyv_port_poll(at(1));
    EXPECT_EQ(nc_store.sets, 0);
    to_minute(first + 6, clock);
    nskyv_port_poll(at(1));
    EXPECT_EQ(testlog::count("1.3.1: Disabling loopback after 5 minutes.\n"), 1);

    // Time-out 0: never switched off.
    unit().items[NSK_TLV_GET_LOOPBACK][1] = 3;
    // Time-out 0 and no SETs counted. The reply byte above has to be on again, because the fake
    // setter had switched it off.
    nc_store = {0, 0, false, &unit()};
    nskyv_port_poll(at(1));
    nskyv_port_poll(at(1));
    to_minute(minute() + 120, clock);
    nskyv_port_poll(at(1));
    EXPECT_EQ(nc_store.sets, 0);
    // The start is recorded even with time-out 0; only the switch-off is left out.
    EXPECT_NE(get_be32(prec(1) + NSKP_LB_START), 0u);
}

TEST_F(NskLoopbackKit, PortPollOnlyForAConfiguredModule)
{
    testclock::manual clock;
    m->local.at(SIM_RM_GEN_STATUS + SIM_TLV_GEN_MARK) = 0;
    poll_gen();
    nskyv_port_poll(at(1));
    EXPECT_TRUE(gets_of(NSK_TLV_GET_LOOPBACK).empty());
    mark_module();
    // A marked module whose image says CPE is not polled for its loopback either.
    be_cpe();
    nskyv_port_poll(at(1));
    EXPECT_TRUE(gets_of(NSK_TLV_GET_LOOPBACK).empty());
    e->pmem->bank[NT_DIP] = 0;
    // A running traffic generator and a cable test in progress are read.
    prec(2)[NSKP_VKR + NSK_VKR_ACTION] = 2;
    prec(2)[NSKP_CABLE_STATUS] = 3;
    nskyv_port_poll(at(2));
    EXPECT_EQ(gets_of(NSK_TLV_GET_TRAFFIC_GEN).size(), 1u);
    EXPECT_EQ(gets_of(NSK_TLV_GET_CABLE_TEST).size(), 1u);
    EXPECT_TRUE(gets_of(NSK_TLV_GET_LOOPBACK).empty());  // port 2 off, no PORT_LOOPBACK
}

// ---- user OAM --------------------------------------------------------------------------------

TEST_F(NskCacheKit, UserOamRowFollowsSw2_4)
{
    testclock::manual clock;
    rm_set_features(get_rm(e), RM_FEAT_USER_OAM, true);
    // The switch goes from on to off, so the second round has to change the row that the first one
    // made. On gives 3, off gives 2.
    for (uint8_t dip2 : {uint8_t{0x08}, uint8_t{0x00}}) {
        e->pmem->bank[NT_DIP2] = dip2;
        nskyv_slot_poll(e);
        metamib_row *row = metamib_table_get_row(element_ifindex(e), NSK_VAR_USER_OAM_1);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->oper.ops, &oid_uint32_ops);
        EXPECT_EQ(row->oper.d.u32, dip2 ? 3u : 2u);
        // Hands back the row taken above, in every round, before the next poll works on the table.
        metamib_table_put_row(row);
    }
    // Chassis 1 and slot 3 give 100000 + 3000 = 103000, the index under which the row is kept.
    EXPECT_EQ(element_ifindex(e), 1u * 100000 + 3 * 1000);
}

}  // namespace
