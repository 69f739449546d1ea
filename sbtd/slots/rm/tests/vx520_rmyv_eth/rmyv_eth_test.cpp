// The GbE (375) and Fast-Ethernet (376) YV module drivers in slot 3 of the
// kit's chassis, their model the YV personality of the remote-managed
// controller: records and catalogue, the plug-in, the DIP switches, the
// hooks, the cache update, the setters as frames the model takes and the
// getters.
#include "sbtd/slots/rm/vx520_rmyv_eth.h"

#include "sbtd/slots/tests/module_kit.h"

#include "libtagtree/mib_octet.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/driver.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/csl/codes.h"
#include "simhw/modules/rm.h"
#include "test_octets.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int32_t YE_SLOT = 3;
using ye_bytes = std::vector<uint8_t>;


// Fixture with no board chosen in advance: a test calls start with 375 or 376 first. From then on
// m is the model's side and s->pmem->bank the driver's image of it. A byte changed in m->local
// reaches the driver through a poll, while a byte changed through item or slot_item is in the
// driver's cache at once and sends nothing.
class YvEthKit : public ModuleKitTest<sim_rm_block, sim_rm_of> {
protected:
    void start(int board)
    {
        start_module(YE_SLOT, board, "vx520_rmyv", "", "");
        ASSERT_FALSE(HasFatalFailure());
        testlog::clear();
    }

    // The module's configured mark in its status block; a poll shows it.
    void mark(bool on)
    {
        // Bit 0x08 alone is changed, so the other marks in the byte survive: 0x02 becomes 0x0A
        // when set and 0x02 again when cleared. The poll has to follow, because the setters and
        // the cache hook go by the status the driver holds, not by the model's byte.
        uint8_t &marks = m->local.at(SIM_RM_LOCREM + 9);
        marks = static_cast<uint8_t>(on ? marks | 0x08 : marks & ~0x08);
        poll_system();
    }

    // The general status read again, as the slot poll does.
    int gen_poll(void)
    {
        // The read needs the slot's register connection open. The result is held back until the
        // connection is closed, so a failed read closes it too.
        con_open(s, CON_ID_REGS);
        int rc = RmPollGenStatus(s, s->pmem->bank);
        con_close();
        return rc;
    }

    // Points into the live cache, not at a copy. Bytes the tests use: 6 for flags (0x80 enable,
    // 0x08 flow control, 0x04 duplex, 0x01 MDI), 9 speed, 10 autonegotiation wait, 11
    // advertisement, and 16 to 19 the threshold, high byte first.
    uint8_t *item(int p) { return s->pmem->bank + rm_port_cfg_at(p); }
    uint8_t *slot_item(void) { return s->pmem->bank + RM_SLOT_CFG; }
    // Calls the driver's hook directly, past the setters. It answers 0 when the item was taken
    // into the cache and 1 when it was not, either because the id is not kept or because the
    // module's mark is set.
    int cache(uint8_t id, ye_bytes data)
    {
        return rm_hooks(s)->UpdateCache(s, id, data.data(), static_cast<int>(data.size()));
    }

    // The SETs the model took since `from`, as id and value bytes.
    std::vector<ye_bytes> sets_from(size_t from)
    {
        // Each entry is flattened to command, id, then value, so {15, 7, 4, 0x8F, 1, 1} is command
        // 15, id 7 and four value bytes. Callers note m->sets.size() first, which keeps the SETs
        // of the plug-in and of earlier steps out of the comparison.
        std::vector<ye_bytes> out;
        for (size_t i = from; i < m->sets.size(); i++) {
            ye_bytes b{m->sets[i].cmd, m->sets[i].id};
            b.insert(b.end(), m->sets[i].value.begin(), m->sets[i].value.end());
            out.push_back(b);
        }
        return out;
    }
};

// ---- records and catalogue ------------------------------------------------------------------------

TEST(YvEthRecords, CatalogueRowsAndRecordsFollowTheModules)
{
    // idc is the number looked up, type the module type the row must name. They differ for the
    // second name of a module: 418 has a row of its own, yet gives type 375 and the driver of 375.
    struct cat_case {
        int32_t idc;
        const char *name;
        const slot_driver *driver;
        int32_t type;
    };
    const cat_case rows[] = {
        {375, "VX520GRMYVKQ", &vx520_grmyv375_driver, 375},
        {418, "RLW640KE", &vx520_grmyv375_driver, 375},
        {376, "VX520EFRMYVKQ", &vx520_efrmyv376_driver, 376},
        {419, "RLW641KE", &vx520_efrmyv376_driver, 376},
    };
    for (const cat_case &c : rows) {
        SCOPED_TRACE(c.name);
        const module_row *r = lookup_slot(c.idc, 1);
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(r->name, c.name);
        EXPECT_EQ(r->driver, c.driver);
        EXPECT_EQ(r->ports, 4);
        EXPECT_EQ(r->module_type, c.type);
    }
    struct rec_case {
        const slot_driver *d;
        const char *files[3];
        const char *first_dip[2];
    };
    const rec_case records[] = {
        {&vx520_grmyv375_driver, {"puxvrsn", "puxfpga.bin", "puxapp.bin"}, {"MX DIS", "SW1_1: Port 4 MDI/MDI-X"}},
        {&vx520_efrmyv376_driver, {"oizvrsn", "oizfpga.bin", "oizapp.bin"}, {"MANG_DIS", "SW1_1: NM Mgmt"}},
    };
    for (const rec_case &c : records) {
        SCOPED_TRACE(c.files[0]);
        const slot_driver &d = *c.d;
        EXPECT_EQ(d.reset, 2u);
        EXPECT_EQ(d.operation_type, 3u);
        EXPECT_EQ(d.led_count, 10u);
        EXPECT_EQ(d.port_data_rows, 4u);
        EXPECT_EQ(d.pout_count, 4u);
        EXPECT_EQ(d.pin_count, 0u);
        ASSERT_NE(d.rm_family, nullptr);
        EXPECT_EQ(d.rm_family->dnload_states, RmSm_States);
        for (int i = 0; i < 3; i++)
            EXPECT_STREQ(d.firmware[i].name, c.files[i]);
        // The name after the three files must be null, so that the package holds exactly these
        // three.
        EXPECT_EQ(d.firmware[3].name, nullptr);
        const char *texts[] = {"Trunk A", "Trunk B", "Data SFP", "Data Copper"};
        for (uint32_t p = 1; p <= 4; p++) {
            EXPECT_EQ(d.descriptions[p - 1].port, p);
            EXPECT_STREQ(d.descriptions[p - 1].text, texts[p - 1]);
            EXPECT_EQ(d.overrides[p - 1].port, static_cast<int32_t>(p));
            // Copper port 4 alone has code 1, the three SFP ports have 125. The tables are indexed
            // from 0 while ports count from 1, hence p - 1.
            EXPECT_EQ(d.overrides[p - 1].code, p == 4 ? 1u : 125u);
            EXPECT_EQ(d.overrides[p - 1].code_source, 0u);
        }
        // The entry after the four ports must be the end mark, so a port added to the table has to
        // go in before it.
        EXPECT_EQ(d.overrides[4].port, PORT_OVERRIDE_END);
        ASSERT_EQ(d.dip_count, 12);
        EXPECT_EQ(d.dip_rows[0].func, static_cast<uint32_t>(SW1_F01));
        EXPECT_STREQ(d.dip_rows[0].silkscreen, c.first_dip[0]);
        EXPECT_STREQ(d.dip_rows[0].description, c.first_dip[1]);
        EXPECT_EQ(d.dip_rows[11].func, static_cast<uint32_t>(SW2_F04));
    }
    // The SFP ports are pluggable ports, the copper port is not.
    const PortOps *sfp = vx520_grmyv375_driver.overrides[2].driver->port_ops;
    const PortOps *copper = vx520_grmyv375_driver.overrides[3].driver->port_ops;
    // Different functions behind the same operation show that ports 3 and 4 got different
    // operation tables. The two chassis and port setters below are the shared refusing stubs,
    // compared by address.
    EXPECT_NE(sfp->getVendorInfo, copper->getVendorInfo);
    EXPECT_EQ(sfp->setRMChassis, port_set_not_supported);
    EXPECT_EQ(copper->setRMPort, port_set_not_supported);
}

// ---- plug-in and switches ----------------------------------------------------------------------------

TEST_F(YvEthKit, PlugInGreetsTheModuleReadsItAndForcesTheUserPortMode)
{
    start(375);
    const uint8_t *rm = get_rm(s);
    ASSERT_NE(rm, nullptr);
    EXPECT_TRUE(rm_has_feature(rm, RM_FEAT_SLOT_KNOWN));
    EXPECT_EQ(s->pmem->bank[RM_IMG_GEN_STATUS], RM_BOARD_GRMYVKQ);
    // The low two bits of byte 7 in the slot item hold the user port mode, and the plug-in must
    // leave them at 2. The mask leaves the other six bits of the byte unchecked.
    EXPECT_EQ(slot_item()[7] & 0x03, 0x02);
    EXPECT_TRUE(RmIsActiveCo(s));
    EXPECT_FALSE(RmIsCpe(s));
    EXPECT_TRUE(RmIsReadWrite(s));
    EXPECT_EQ(s->nmaxchildren, 4);
    EXPECT_EQ(element_idc(s), 375);
    // The children must carry the operations of their own override entry, port 3 from index 2 and
    // port 4 from index 3. Later tests reach SFP and copper behaviour through these pointers.
    EXPECT_EQ(to_port(port(3))->port_ops, vx520_grmyv375_driver.overrides[2].driver->port_ops);
    EXPECT_EQ(to_port(port(4))->port_ops, vx520_grmyv375_driver.overrides[3].driver->port_ops);
    // Mark clear: the configuration is the daemon's to send, not read back.
    EXPECT_FALSE(testlog::contains("TAVNM will read READ configuration"));
}

TEST_F(YvEthKit, SwitchesAndDriverRowsReadTheGeneralStatusBytes)
{
    start(375);
    // byte and bit say where in the general status the function is read, and invert marks a
    // function whose value is the opposite of its bit. Several functions may share a bit: SW1_F01
    // and SLOT_ASENSE both read byte 11 bit 0.
    struct sw_case {
        uint32_t func;
        int byte;  // 10 or 11
        int bit;
        bool invert;
    };
    const sw_case gbe[] = {
        {SW1_F01, 11, 0, false}, {SW1_F08, 11, 7, false}, {SW2_F01, 10, 0, false}, {SW2_F04, 10, 3, false},
        {SLOT_MNG_DISABLE, 10, 0, false}, {SLOT_TRUNK_ANEG, 10, 3, false}, {SLOT_RM_DIS, 11, 7, false},
        {SLOT_CPE, 11, 5, false}, {SLOT_DUPLEX, 11, 4, true}, {SLOT_1000M, 11, 2, false},
        {SLOT_ASENSE, 11, 0, false},
    };
    for (const sw_case &c : gbe) {
        SCOPED_TRACE(std::to_string(c.func));
        // With 0 both bytes are clear, with 1 just the bit of this row is set. A row that read
        // another bit would still give its idle value in the second pass and fail there.
        for (int on : {0, 1}) {
            m->local.at(SIM_RM_GEN_STATUS + 10) = 0;
            m->local.at(SIM_RM_GEN_STATUS + 11) = 0;
            if (on)
                m->local.at(SIM_RM_GEN_STATUS + static_cast<uint32_t>(c.byte)) = static_cast<uint8_t>(1 << c.bit);
            ASSERT_EQ(gen_poll(), 0);
            // A start value no switch can give, so a bitGet that answers 0 without storing
            // anything fails the comparison.
            uint32_t v = 99;
            ASSERT_EQ(bitGet(s, c.func, 0, &v, GET_OP_JUMPER), 0);
            // The exclusive or turns the expectation round for inverted rows: SLOT_DUPLEX must
            // read 1 with bit 4 of byte 11 clear and 0 with it set.
            EXPECT_EQ(v, static_cast<uint32_t>(on ^ c.invert));
        }
    }
}

TEST_F(YvEthKit, FastEthernetRowsSitElsewhere)
{
    start(376);
    EXPECT_EQ(s->pmem->bank[RM_IMG_GEN_STATUS], RM_BOARD_EFRMYVKQ);
    EXPECT_TRUE(RmIsReadWrite(s)) << "packet mode on, managed";
    struct sw_case {
        uint32_t func;
        int byte, bit;
        bool invert;
    };
    // The same functions as on the GbE module sit on other bits here. SLOT_CPE is byte 11 bit 2
    // instead of bit 5, and bit 5 is SLOT_10M, so the two row tables cannot be exchanged.
    const sw_case fe[] = {
        {SLOT_MNG_DISABLE, 11, 0, false}, {SLOT_LOOPBACK, 11, 4, false}, {SLOT_PKT_EN, 10, 1, false},
        {SLOT_CPE, 11, 2, false}, {SLOT_DUPLEX, 11, 6, true}, {SLOT_10M, 11, 5, false},
        {SLOT_ANEG, 11, 7, false}, {SLOT_ASENSE, 10, 0, false}, {SLOT_MDI_SEL, 11, 3, false},
    };
    for (const sw_case &c : fe) {
        SCOPED_TRACE(std::to_string(c.func));
        for (int on : {0, 1}) {
            m->local.at(SIM_RM_GEN_STATUS + 10) = 0;
            m->local.at(SIM_RM_GEN_STATUS + 11) = 0;
            if (on)
                m->local.at(SIM_RM_GEN_STATUS + static_cast<uint32_t>(c.byte)) = static_cast<uint8_t>(1 << c.bit);
            ASSERT_EQ(gen_poll(), 0);
            uint32_t v = 99;
            ASSERT_EQ(bitGet(s, c.func, 0, &v, GET_OP_JUMPER), 0);
            EXPECT_EQ(v, static_cast<uint32_t>(on ^ c.invert));
        }
    }
}

// ---- hooks ------------------------------------------------------------------------------------------

TEST_F(YvEthKit, GbeHooksAnswerInterfacesFileCodesAndPermissions)
{
    start(375);
    const RmHooks *h = rm_hooks(s);
    ASSERT_NE(h, nullptr);
    for (int p = 1; p <= 4; p++) {
        uint8_t out = 99;
        ASSERT_EQ(h->PortToInterface(port(p), &out), 0);
        // Trunks 1 and 2 answer their own number, both user ports answer 0. The Fast-Ethernet
        // module differs: there port 3 has a number of its own as well.
        EXPECT_EQ(out, p <= 2 ? p : 0) << p;
    }
    // The first argument picks the side: 1 gives the module's codes 1 and 2, 0 gives the peer's 3
    // and 4. A file of the other module type and the version file have no code and answer -1.
    EXPECT_EQ(h->GetFileCode(1, "puxfpga.bin"), 1);
    EXPECT_EQ(h->GetFileCode(0, "puxfpga.bin"), 3);
    EXPECT_EQ(h->GetFileCode(1, "puxapp.bin"), 2);
    EXPECT_EQ(h->GetFileCode(0, "puxapp.bin"), 4);
    EXPECT_EQ(h->GetFileCode(1, "oizapp.bin"), -1);
    EXPECT_EQ(h->GetFileCode(1, "puxvrsn"), -1);
    struct allow_case {
        int port, item, allowed;
    };
    // Items are numbered like the SET ids, for instance 7 autonegotiation, 21 threshold, 29 wait
    // and 31 MDI. Port 0 stands for a null port pointer, which the hook must bear: item 31 without
    // a port is refused, not looked up.
    const allow_case cases[] = {
        {3, 29, 1}, {4, 29, 1}, {1, 29, 0}, {4, 31, 1}, {3, 31, 0}, {1, 31, 0}, {0, 31, 0},
        {1, 7, 0},  {4, 7, 1},  {3, 7, 1},  {4, 5, 1},  {3, 5, 0},  {1, 21, 1}, {4, 28, 0},
    };
    for (const allow_case &c : cases)
        EXPECT_EQ(h->IsConfigAllowed(s, c.port ? port(c.port) : nullptr, c.item), c.allowed)
            << "port " << c.port << " item " << c.item;
}

TEST_F(YvEthKit, FastEthernetHooksAnswerInterfacesFileCodesAndPermissions)
{
    start(376);
    const RmHooks *h = rm_hooks(s);
    ASSERT_NE(h, nullptr);
    for (int p = 1; p <= 4; p++) {
        uint8_t out = 99;
        ASSERT_EQ(h->PortToInterface(port(p), &out), 0);
        EXPECT_EQ(out, p <= 3 ? p : 0) << p;
    }
    EXPECT_EQ(h->GetFileCode(1, "oizfpga.bin"), 1);
    EXPECT_EQ(h->GetFileCode(0, "oizapp.bin"), 4);
    EXPECT_EQ(h->GetFileCode(0, "puxapp.bin"), -1);
    struct allow_case {
        int port, item, allowed;
    };
    // Compared with the GbE table, port 3 loses item 7 and port 4 loses item 31, since this
    // module's SFP port has no autonegotiation to set and its copper port no MDI choice.
    const allow_case cases[] = {
        {4, 28, 0}, {3, 28, 0}, {4, 31, 0}, {1, 31, 0}, {4, 7, 1}, {3, 7, 0},
        {4, 253, 0}, {4, 5, 1}, {3, 5, 0},  {1, 21, 1}, {3, 2, 1},
    };
    for (const allow_case &c : cases)
        EXPECT_EQ(h->IsConfigAllowed(s, c.port ? port(c.port) : nullptr, c.item), c.allowed)
            << "port " << c.port << " item " << c.item;
}

// ---- cache update ---------------------------------------------------------------------------------

TEST_F(YvEthKit, GbeCacheUpdateChangesTheItemsAndAnswersTheMark)
{
    start(375);
    // The rows run in order on one cache and some rest on the row before: "preferred 1 ignored"
    // expects the 3 just stored, and "wait beyond the rows" the 30 of port 4. Keep the order when
    // adding rows.
    struct cache_case {
        const char *what;
        uint8_t id;
        ye_bytes data;
        int at;  // absolute offset in pmem
        uint8_t mask;
        uint8_t want;
    };
    const int p4 = rm_port_cfg_at(4), p3 = rm_port_cfg_at(3), sl = RM_SLOT_CFG;
    // An id's data starts with the port where the setting belongs to one. Id 7 takes port, byte
    // 11, speed and duplex, so {4, 0xA5, 2, 1} is checked in three rows: byte 11, byte 9 and bit
    // 0x04 of byte 6. Ids 6, 20, 22, 24 and 25 name no port.
    const cache_case cases[] = {
        {"enable", 2, {4, 1}, p4 + 6, 0x80, 0x80},
        {"disable", 2, {4, 0}, p4 + 6, 0x80, 0x00},
        {"LIN", 6, {1}, sl + 6, 0x01, 0x01},
        {"aneg byte 11", 7, {4, 0xA5, 2, 1}, p4 + 11, 0xFF, 0xA5},
        {"aneg speed", 7, {4, 0xA5, 2, 1}, p4 + 9, 0xFF, 2},
        {"aneg duplex", 7, {4, 0xA5, 2, 1}, p4 + 6, 0x04, 0x04},
        {"preferred 3", 20, {3}, sl + 9, 0xFF, 3},
        {"preferred 1 ignored", 20, {1}, sl + 9, 0xFF, 3},
        {"redundancy", 22, {1}, sl + 6, 0x02, 0x02},
        {"homing", 24, {1}, sl + 6, 0x04, 0x04},
        {"flow control", 25, {1}, p3 + 6, 0x08, 0x08},
        {"flow control pause", 25, {1}, p3 + 11, 0x40, 0x40},
        {"flow control off", 25, {0}, p3 + 11, 0x40, 0x00},
        {"preamble", 28, {3, 7}, p3 + 8, 0xFF, 7},
        {"wait of port 4", 29, {4, 30}, p4 + 10, 0xFF, 30},
        {"wait beyond the rows", 29, {30, 4}, p4 + 10, 0xFF, 30},
        {"MDI", 31, {4, 1}, p4 + 6, 0x01, 0x01},
    };
    for (const cache_case &c : cases) {
        SCOPED_TRACE(c.what);
        // The answer is 0 even where the data changes nothing, as for preferred 1 or for a wait on
        // port 30, which has no item. An answer of 0 therefore does not prove that a byte was
        // written.
        EXPECT_EQ(cache(c.id, c.data), 0) << "mark clear";
        EXPECT_EQ(s->pmem->bank[c.at] & c.mask, c.want);
    }
    // The threshold goes into every port item, high bytes cleared.
    for (int p = 1; p <= 4; p++)
        item(p)[16] = item(p)[17] = 0xEE;
    // The first byte is the on flag, the next two the value: 0x03E8 is 1000. It is stored as four
    // bytes, and the 0xEE put there beforehand shows that the upper two are really cleared and not
    // merely left alone.
    EXPECT_EQ(cache(21, {1, 0x03, 0xE8}), 0);
    for (int p = 1; p <= 4; p++)
        EXPECT_EQ(ye_bytes(item(p) + 16, item(p) + 20), (ye_bytes{0, 0, 0x03, 0xE8})) << p;

    // Items it does not keep answer 1; with the mark set every item does.
    EXPECT_EQ(cache(34, {1, 1}), 1);
    EXPECT_EQ(cache(23, {1}), 1);
    // Id 2 was accepted above with the same data. With the mark set the hook declines it, as the
    // settings then go to the module itself.
    mark(true);
    EXPECT_EQ(cache(2, {4, 1}), 1);
}

TEST_F(YvEthKit, FastEthernetCacheKeepsAThreeByteThresholdAndNoPreambleOrMdi)
{
    start(376);
    // The value takes four bytes here, since 100000 is 0x0186A0 and does not fit the two bytes of
    // the GbE module. Again all four port items receive it.
    EXPECT_EQ(cache(21, {1, 0, 0x01, 0x86, 0xA0}), 0);
    for (int p = 1; p <= 4; p++)
        EXPECT_EQ(ye_bytes(item(p) + 16, item(p) + 20), (ye_bytes{0, 0x01, 0x86, 0xA0})) << p;
    // An item is 20 bytes long, so this snapshot is the whole of port 4's item, and a stray write
    // for either declined id would show.
    ye_bytes before(item(4), item(4) + 20);
    EXPECT_EQ(cache(28, {4, 7}), 1);
    EXPECT_EQ(cache(31, {4, 1}), 1);
    EXPECT_EQ(ye_bytes(item(4), item(4) + 20), before);
}

// ---- setters ----------------------------------------------------------------------------------------

TEST_F(YvEthKit, GbeSpeedAndMdiGoToTheCopperPortOnly)
{
    start(375);
    mark(true);
    const PortOps *o = ops(4);
    // Speed 4 is 1000, which the copper port does not offer; 3 is 100 and 2 is 10.
    EXPECT_EQ(o->setSpeed(port(4), 4, SET_OP_CHECK), CSL_REFUSED);
    EXPECT_EQ(ops(1)->setSpeed(port(1), 3, SET_OP_CHECK), CSL_REFUSED);
    EXPECT_EQ(ops(1)->setMDIPinout(port(1), 2, SET_OP_CHECK), CSL_REFUSED);
    EXPECT_EQ(ops(3)->setMDIPinout(port(3), 2, SET_OP_CHECK), CSL_REFUSED);
    size_t from = m->sets.size();
    // The SET of id 7 carries byte 11, speed and duplex together, so a speed change must send the
    // cached values of the other two. 0x8F must come back unchanged, and bit 0x04 in 0x84 must
    // come back as duplex 1.
    item(4)[11] = 0x8F;
    item(4)[6] = 0x84;
    ASSERT_EQ(o->setSpeed(port(4), 3, SET_OP_COMMIT), 0);
    ASSERT_EQ(o->setSpeed(port(4), 2, SET_OP_COMMIT), 0);
    ASSERT_EQ(o->setMDIPinout(port(4), 2, SET_OP_COMMIT), 0);
    ASSERT_EQ(o->setMDIPinout(port(4), 3, SET_OP_COMMIT), 0);
    // Speeds go out one or two lower than their setter values: 3 is sent as 1 and 2 as 0. For MDI,
    // 2 is sent as 1 and 3 as 0.
    EXPECT_EQ(sets_from(from), (std::vector<ye_bytes>{{15, 7, 4, 0x8F, 1, 1},
                                                      {15, 7, 4, 0x8F, 0, 1},
                                                      {15, 31, 4, 1},
                                                      {15, 31, 4, 0}}));
    EXPECT_EQ(item(4)[6] & 0x01, 0) << "the cache follows the last";
}

TEST_F(YvEthKit, GbeThresholdIsCheckedAndSentThroughTrunkA)
{
    start(375);
    mark(true);
    const PortOps *o = ops(1);
    // A value above the limit gets CSL_REFUSED_NOW, on a check and on a commit alike, while a
    // negative value or a user port gets plain CSL_REFUSED.
    EXPECT_EQ(o->setThreshold(port(1), 1001, SET_OP_CHECK), CSL_REFUSED_NOW);
    EXPECT_EQ(o->setThreshold(port(1), 1001, SET_OP_COMMIT), CSL_REFUSED_NOW);
    EXPECT_EQ(o->setThreshold(port(1), -1, SET_OP_CHECK), CSL_REFUSED);
    EXPECT_EQ(ops(4)->setThreshold(port(4), 10, SET_OP_CHECK), CSL_REFUSED);
    size_t from = m->sets.size();
    ASSERT_EQ(o->setThreshold(port(1), 1000, SET_OP_COMMIT), 0);
    ASSERT_EQ(ops(2)->setThreshold(port(2), 500, SET_OP_COMMIT), 0);
    ASSERT_EQ(o->setThreshold(port(1), 0, SET_OP_COMMIT), 0);
    // Three commits give two SETs: the one on trunk B is accepted but sends nothing. 1000 goes as
    // on flag 1 and 0x03E8; 0 goes with the flag cleared, which turns the threshold off.
    EXPECT_EQ(sets_from(from), (std::vector<ye_bytes>{{15, 21, 1, 0x03, 0xE8}, {15, 21, 0, 0, 0}}));
    // A module that does not take it: -1.
    m->fault_set_nack(3);
    EXPECT_EQ(o->setThreshold(port(1), 10, SET_OP_COMMIT), -1);
}

TEST_F(YvEthKit, GbeAdvertisementKeepsAutonegotiationTheHalfBitAndFlowControlsPause)
{
    start(375);
    mark(true);
    // Builds an octet string of v with room for four bytes and passes it to the setter, so empty
    // and overlong strings can be tried as easily as one octet. The buffer lives until the call
    // returns.
    auto ad = [&](int p, ye_bytes v, int op) {
        test_octets o(4, v);
        return ops(p)->setAutoNegAd(port(p), o.os(), op);
    };
    EXPECT_EQ(ad(4, {0x0F}, SET_OP_SUPPORTED), 0);
    EXPECT_EQ(ad(3, {0x0F}, SET_OP_SUPPORTED), CSL_REFUSED);
    EXPECT_EQ(ad(1, {0x0F}, SET_OP_CHECK), CSL_REFUSED) << "trunk";
    EXPECT_EQ(ad(4, {}, SET_OP_CHECK), -1);
    EXPECT_EQ(ops(4)->setAutoNegAd(port(4), nullptr, SET_OP_CHECK), -1);
    EXPECT_EQ(ad(4, {0x70}, SET_OP_CHECK), CSL_REFUSED);
    EXPECT_EQ(ad(4, {0x10}, SET_OP_CHECK), CSL_REFUSED) << "1000 half";
    EXPECT_EQ(ad(4, {0x0F, 0}, SET_OP_CHECK), CSL_REFUSED);
    size_t from = m->sets.size();
    // Of 0xBF the commit keeps 0x80 (autonegotiation) and 0x10 (the half bit) and takes the rest
    // from 0x0F, which drops 0x20 and gives 0x9F. Speed 1 and duplex 0 come from bytes 9 and 6 as
    // they stand.
    item(4)[11] = 0xBF;
    item(4)[9] = 1;
    item(4)[6] = 0x80;
    ASSERT_EQ(ad(4, {0x0F}, SET_OP_COMMIT), 0);
    EXPECT_EQ(sets_from(from), (std::vector<ye_bytes>{{15, 7, 4, 0x9F, 1, 0}}));
    // The pause bit is flow control's: an advertisement without it (the
    // default one replayed into a fresh module) leaves it on.
    from = m->sets.size();
    item(4)[11] = 0xEF;
    ASSERT_EQ(ad(4, {0x2F}, SET_OP_COMMIT), 0);
    EXPECT_EQ(sets_from(from), (std::vector<ye_bytes>{{15, 7, 4, 0xEF, 1, 0}}));
}

TEST_F(YvEthKit, FastEthernetThresholdGoesUpInStepsOf32)
{
    start(376);
    mark(true);
    const PortOps *o = ops(1);
    EXPECT_EQ(o->setThreshold(port(1), 100001, SET_OP_CHECK), CSL_REFUSED_NOW);
    EXPECT_EQ(o->setThreshold(port(1), 100000, SET_OP_CHECK), 0);
    size_t frames = m->frames.size(), from = m->sets.size();
    // The sequence number is part of the frame, so it is set to a known value before the frame is
    // compared byte for byte.
    get_rm(s)[RM_SEQ] = 0;
    ASSERT_EQ(o->setThreshold(port(1), 33, SET_OP_COMMIT), 0);
    ASSERT_GT(m->frames.size(), frames);
    // 33 is rounded up to the next multiple of 32, 64 or 0x40. In the frame 0x0F is command 15 and
    // 0x15 is id 21, followed by the on flag and the four value bytes. The ten bytes before the
    // last add up to 0x70, and the last is its complement, 0x8F.
    EXPECT_EQ(m->frames[frames], (ye_bytes{0x01, 0x0F, 0x03, 0x07, 0x15, 0x01, 0x00, 0x00, 0x00, 0x40, 0x8F}));
    ASSERT_EQ(o->setThreshold(port(1), 0, SET_OP_COMMIT), 0);
    ASSERT_EQ(o->setThreshold(port(1), 100000, SET_OP_COMMIT), 0);
    // 100000 is 3125 times 32, so the highest value allowed passes through the rounding unchanged
    // and cannot end up above the limit.
    EXPECT_EQ(sets_from(from), (std::vector<ye_bytes>{{15, 21, 1, 0, 0, 0, 0x40},
                                                      {15, 21, 0, 0, 0, 0, 0},
                                                      {15, 21, 1, 0, 0x01, 0x86, 0xA0}}));
    EXPECT_EQ(ye_bytes(item(3) + 16, item(3) + 20), (ye_bytes{0, 0x01, 0x86, 0xA0}));
}

TEST_F(YvEthKit, FastEthernetRefusesMdiAndPreambleEverywhere)
{
    start(376);
    mark(true);
    // The refusal must hold on all four ports, copper included, unlike the GbE module, whose port
    // 4 takes MDI.
    for (int p = 1; p <= 4; p++) {
        SCOPED_TRACE(p);
        EXPECT_EQ(ops(p)->setMDIPinout(port(p), 2, SET_OP_CHECK), CSL_REFUSED);
        EXPECT_EQ(ops(p)->setPreambleLen(port(p), 2, SET_OP_CHECK), CSL_REFUSED);
    }
}

TEST_F(YvEthKit, FastEthernetAdvertisementWaitsForAutonegotiation)
{
    start(376);
    mark(true);
    auto ad = [&](int p, ye_bytes v, int op) {
        test_octets o(4, v);
        return ops(p)->setAutoNegAd(port(p), o.os(), op);
    };
    EXPECT_EQ(ad(3, {0x0F}, SET_OP_CHECK), CSL_REFUSED);
    // Unlike the GbE module, which answers CSL_REFUSED to bits it does not offer, this one answers
    // -1, the same as for an empty string.
    EXPECT_EQ(ad(4, {0x50}, SET_OP_CHECK), -1);
    EXPECT_EQ(ad(4, {}, SET_OP_CHECK), -1);
    size_t frames = m->frames.size(), from = m->sets.size();
    // With bit 0x80 clear there is no negotiation to put the advertisement into, so it waits in
    // the cache. The low four bits are replaced and the upper ones stay: 0x3F with 0x05 gives
    // 0x35.
    item(4)[11] = 0x3F;  // autonegotiation off
    ASSERT_EQ(ad(4, {0x05}, SET_OP_COMMIT), 0);
    EXPECT_EQ(item(4)[11], 0x35) << "the cache only";
    item(4)[11] = 0x7F;  // and flow control's pause on
    ASSERT_EQ(ad(4, {0x05}, SET_OP_COMMIT), 0);
    EXPECT_EQ(item(4)[11], 0x75) << "pause kept";
    EXPECT_EQ(m->frames.size(), frames);
    // With autonegotiation on the same setter sends at once. 0xBF keeps its 0xB0 and takes 0x4F,
    // giving 0xFF, so an advertisement may add the pause bit though it cannot clear it.
    item(4)[11] = 0xBF;
    item(4)[9] = 1;
    item(4)[6] = 0x84;
    ASSERT_EQ(ad(4, {0x4F}, SET_OP_COMMIT), 0);
    EXPECT_EQ(sets_from(from), (std::vector<ye_bytes>{{15, 7, 4, 0xFF, 1, 1}}));
}

TEST_F(YvEthKit, SettingsWithTheMarkClearOnlyChangeTheCache)
{
    start(375);
    size_t frames = m->frames.size();
    // Set on port 1 but looked for in port 2's item, since the threshold is one value for the
    // module and is copied to all port items: 700 is 0x02BC.
    ASSERT_EQ(ops(1)->setThreshold(port(1), 700, SET_OP_COMMIT), 0);
    EXPECT_EQ(m->frames.size(), frames);
    EXPECT_EQ(ye_bytes(item(2) + 16, item(2) + 20), (ye_bytes{0, 0, 0x02, 0xBC}));
}

// The losing order: the module has taken the pass's configuration block
// (its mark is set) but the status the driver holds still shows the mark
// clear.  The flow control set then is only kept, and asks for the next
// block, which puts it in force: oper follows, on every port.
TEST_F(YvEthKit, FlowControlKeptBeforeTheMarkShowsGoesOutWithTheNextBlock)
{
    start(375);
    // The copper port in use: its autonegotiation is the one the status shows.
    m->local.at(SIM_RM_LOCREM + 1) |= 0x80;
    // The status change above is in the model alone until this poll brings it to the driver.
    poll_system();
    // The block puts autonegotiation in force, which flow control asks of
    // a marked module.
    ASSERT_EQ(ops(4)->setAutoNegotiation(port(4), 3, SET_OP_COMMIT), 0);
    // Any request left by the settings so far is dropped and the block is sent by hand. The
    // further block counted below must then come from the flow control set itself.
    s->flags &= ~ELEM_ONESHOT_CFG;
    ASSERT_EQ(s->ops->exec_oneshot_cfg(s), 0);
    // The model sets its mark on taking the block. No poll may come between here and the flow
    // control set, or the driver would see the mark and send a SET instead of keeping the value.
    ASSERT_NE(m->local.at(SIM_RM_LOCREM + 9) & 0x08, 0) << "the module is marked";
    size_t sets = m->sets.size(), blocks = m->cfg_blocks.size();
    ASSERT_EQ(ops(1)->setFlowControl(port(1), 3, SET_OP_COMMIT), 0);
    EXPECT_EQ(sets_from(sets), std::vector<ye_bytes>{}) << "kept, not sent";
    poll_system();
    poll_system();
    // Exactly one more block over two polls: the request must be met, and it must not stay pending
    // and send the configuration again.
    EXPECT_EQ(m->cfg_blocks.size(), blocks + 1);
    EXPECT_EQ(m->local.at(SIM_RM_LOCREM + 8) & 0x03, 0x03);
    for (int32_t n = 1; n <= 4; n++)
        EXPECT_EQ(get(ops(n)->getFlowControl, n, GET_OP_OPER), 3) << "port " << n;

    // Marked and shown so, it goes out at once; so does turning it off.
    sets = m->sets.size();
    blocks = m->cfg_blocks.size();
    ASSERT_EQ(ops(4)->setFlowControl(port(4), 2, SET_OP_COMMIT), 0);
    EXPECT_EQ(sets_from(sets), (std::vector<ye_bytes>{{15, 25, 0}}));
    poll_system();
    // What went out as a SET must not ask for a block as well.
    EXPECT_EQ(m->cfg_blocks.size(), blocks);
    EXPECT_EQ(get(ops(1)->getFlowControl, 1, GET_OP_OPER), 2);
}

// Settings made while the module is unmarked (a fresh module getting the
// stored ones) go out in the one-shot block, which puts them in force as
// their SETs would have: the status shows the user port in use disabled
// and without autonegotiation, and the block counts as those SETs.  The
// other user port's item leaves the status alone.
TEST_F(YvEthKit, SettingsKeptWhileUnmarkedAreInForceOnceTheBlockIsTaken)
{
    struct block_case {
        bool copper_in_use;  // the status's user type
        int32_t port;        // disabled, autonegotiation off
    };
    // The port changed is the one in use in the first two cases, copper then SFP. The third
    // changes copper while the SFP is in use, so its settings must be carried in the block but not
    // show in the status.
    for (const block_case c : {block_case{true, 4}, block_case{false, 3}, block_case{false, 4}}) {
        SCOPED_TRACE(testing::Message() << "copper in use " << c.copper_in_use << ", port " << c.port);
        start(375);
        uint8_t &user = m->local.at(SIM_RM_LOCREM + 1);
        user = static_cast<uint8_t>(c.copper_in_use ? user | 0x80 : user & ~0x80);
        poll_system();
        const int32_t in_use = c.copper_in_use ? 4 : 3;
        ASSERT_EQ(ops(c.port)->setEnable(port(c.port), 2, SET_OP_COMMIT), 0);
        ASSERT_EQ(ops(c.port)->setAutoNegotiation(port(c.port), 2, SET_OP_COMMIT), 0);
        // MDI exists on the copper port alone; port 3 would refuse it.
        if (c.port == 4)
            ASSERT_EQ(ops(4)->setMDIPinout(port(4), 3, SET_OP_COMMIT), 0);
        const size_t sets = m->sets.size();
        s->flags &= ~ELEM_ONESHOT_CFG;
        ASSERT_EQ(s->ops->exec_oneshot_cfg(s), 0);
        EXPECT_EQ(sets_from(sets), std::vector<ye_bytes>{}) << "one block, no SET";
        ASSERT_EQ(m->cfg_blocks.size(), 1u);
        const bool shown = c.port == in_use;
        // Bit 0x40 is the enable of whichever user port is in use. In the third case port 4 is
        // switched off while port 3 is in use, so the bit must still be set.
        EXPECT_EQ(m->local.at(SIM_RM_LOCREM + 1) & 0x40, shown ? 0 : 0x40) << "user port enable";
        if (shown)
            EXPECT_EQ(m->local.at(SIM_RM_LOCREM) & 0x10, 0) << "autonegotiation";
        poll_system();
        // 2 is disabled and 3 enabled. The port changed must read 2 even when it is not the one in
        // use, and the other must stay at 3.
        for (int32_t n : {3, 4})
            EXPECT_EQ(get(ops(n)->getEnable, n, GET_OP_OPER), n == c.port ? 2 : 3) << "port " << n;
        if (shown)
            EXPECT_EQ(get(ops(c.port)->getAutoNegotiation, c.port, GET_OP_OPER), 2);
        ASSERT_EQ(m->block_settings.size(), 1u);
        std::vector<ye_bytes> carried;
        // Picks the settings whose first value byte is the port changed and flattens them as
        // sets_from does. Empty values are passed over before that byte is read.
        for (const sim_rm_set &b : m->block_settings[0])
            if (!b.value.empty() && b.value[0] == c.port) {
                ye_bytes v{b.cmd, b.id};
                v.insert(v.end(), b.value.begin(), b.value.end());
                carried.push_back(v);
            }
        const uint8_t p = static_cast<uint8_t>(c.port);
        std::vector<ye_bytes> wanted = {ye_bytes{15, 2, p, 0}};
        if (c.port == 4)
            wanted.push_back(ye_bytes{15, 31, 4, 0});
        // The wanted settings need only be among those carried: the block holds the whole
        // configuration, so others for the same port are expected and do not fail the test.
        for (const ye_bytes &want : wanted) {
            SCOPED_TRACE(static_cast<int>(want[1]));
            EXPECT_NE(std::find(carried.begin(), carried.end(), want), carried.end());
        }
        // The test framework calls TearDown once more after the last case, so it has to bear being
        // called on a kit already taken down.
        TearDown();  // a fresh kit for the next case
    }
}

// ---- getters ----------------------------------------------------------------------------------------

TEST_F(YvEthKit, GbeSpeedMdiAndWaitGetters)
{
    start(375);
    // The SFP ports have one fixed speed, 4 for 1000, whatever kind of value is asked for.
    for (int op : {GET_OP_DEFAULT, GET_OP_ADMIN, GET_OP_OPER})
        for (int p = 1; p <= 3; p++)
            EXPECT_EQ(get(ops(p)->getSpeed, p, op), 4) << p;
    // Port 4 by the switches: 100 or 10.
    m->local.at(SIM_RM_GEN_STATUS + 11) = 0x08;
    ASSERT_EQ(gen_poll(), 0);
    EXPECT_EQ(get(ops(4)->getSpeed, 4, GET_OP_JUMPER), 3);
    m->local.at(SIM_RM_GEN_STATUS + 11) = 0x00;
    ASSERT_EQ(gen_poll(), 0);
    EXPECT_EQ(get(ops(4)->getSpeed, 4, GET_OP_DEFAULT), 2);
    // Admin: none while autonegotiating, else the cached speed.
    item(4)[11] = 0x80;
    int32_t v = 0;
    EXPECT_EQ(ops(4)->getSpeed(port(4), &v, GET_OP_ADMIN), NOT_IN_CSL);
    item(4)[11] = 0x00;
    // The cached speed and the value read differ by 2, so 0, 1 and 2 read as 2, 3 and 4. A raw 3
    // stands for no speed and reads as 1, not as 5.
    for (uint8_t raw : {0, 1, 2, 3}) {
        item(4)[9] = raw;
        EXPECT_EQ(get(ops(4)->getSpeed, 4, GET_OP_ADMIN), raw == 3 ? 1 : raw + 2) << int(raw);
    }
    // MDI only on copper.
    EXPECT_EQ(ops(3)->getMDIPinout(port(3), &v, GET_OP_ADMIN), CSL_NO_VALUE);
    item(4)[6] = 0x01;
    EXPECT_EQ(get(ops(4)->getMDIPinout, 4, GET_OP_ADMIN), 2);
    item(4)[6] = 0x00;
    EXPECT_EQ(get(ops(4)->getMDIPinout, 4, GET_OP_ADMIN), 3);
    // Autonegotiation wait: 4 by default, else the item's.
    item(4)[10] = 9;
    EXPECT_EQ(get(ops(4)->getAutoNegWait, 4, GET_OP_DEFAULT), 4);
    EXPECT_EQ(get(ops(4)->getAutoNegWait, 4, GET_OP_ADMIN), 9);
    // The value for a port without the setting is taken from the shared stub rather than written
    // out here, so the test holds if that filler changes.
    int32_t filler = -7;
    port_get_not_supported_AutoNegWait(port(1), &filler, GET_OP_ADMIN);
    EXPECT_EQ(get(ops(1)->getAutoNegWait, 1, GET_OP_ADMIN), filler) << "trunks: the filler";
}

TEST_F(YvEthKit, FastEthernetSpeedsAndThresholdGetters)
{
    start(376);
    for (int p = 1; p <= 3; p++)
        EXPECT_EQ(get(ops(p)->getSpeed, p, GET_OP_ADMIN), 3) << p;
    m->local.at(SIM_RM_GEN_STATUS + 11) = 0x20;  // 10M switch
    ASSERT_EQ(gen_poll(), 0);
    EXPECT_EQ(get(ops(4)->getSpeed, 4, GET_OP_JUMPER), 2);
    item(4)[11] = 0;
    item(4)[9] = 2;
    // A raw 2 reads as 4 on the GbE module but has no meaning on this one, so it falls to 1 like
    // any speed it does not know.
    EXPECT_EQ(get(ops(4)->getSpeed, 4, GET_OP_ADMIN), 1) << "no 1000 on this module";
    EXPECT_EQ(get(ops(1)->getThreshold, 1, GET_OP_DEFAULT), 100000);
    int32_t v = 0;
    EXPECT_EQ(ops(4)->getThreshold(port(4), &v, GET_OP_DEFAULT), CSL_NO_VALUE);
    // Port 4 has no threshold, yet the two reads say so differently: the default one with the code
    // CSL_NO_VALUE, the admin one with INT32_MIN as the value.
    EXPECT_EQ(get(ops(4)->getThreshold, 4, GET_OP_ADMIN), INT32_MIN);
    put_be32(item(1) + 16, 0x00012345);
    EXPECT_EQ(get(ops(1)->getThreshold, 1, GET_OP_ADMIN), 0x12345);
}

TEST_F(YvEthKit, GbeThresholdFollowsTheStatusInOperation)
{
    start(375);
    EXPECT_EQ(get(ops(1)->getThreshold, 1, GET_OP_JUMPER), 1000);
    // The low two bytes alone count on this module: of 0xAB0203E8 the getter uses 0x03E8, which is
    // 1000, and ignores 0xAB02.
    put_be32(item(1) + 16, 0xAB0203E8);
    EXPECT_EQ(get(ops(1)->getThreshold, 1, GET_OP_ADMIN), 1000);
    // Bit 0x04 of status byte 8 says whether the threshold is in force. The status holds no
    // number, so the operational value is 0 with the bit clear and the cached 1000 with it set.
    m->local.at(SIM_RM_LOCREM + 8) &= static_cast<uint8_t>(~0x04);
    poll_system();
    EXPECT_EQ(get(ops(1)->getThreshold, 1, GET_OP_OPER), 0);
    m->local.at(SIM_RM_LOCREM + 8) |= 0x04;
    poll_system();
    EXPECT_EQ(get(ops(1)->getThreshold, 1, GET_OP_OPER), 1000);
}

// ad is the advertisement expected from the getter, editable the mask of bits a user may change,
// both for the same port and kind of read.
struct ye_oct_case {
    int port, get_op;
    ye_bytes ad, editable;
};

class YvEthOctets : public YvEthKit {
protected:
    void check(int board, std::initializer_list<ye_oct_case> cases, uint8_t proto)
    {
        start(board);
        ASSERT_FALSE(HasFatalFailure());
        // With all bits set in the cache, any bit absent from an admin or operational answer was
        // masked out by the getter: 0xFF becomes 0x6F on GbE, without the autonegotiation and half
        // bits, and 0x4F on Fast Ethernet.
        for (int p = 1; p <= 4; p++)
            item(p)[11] = 0xFF;
        for (const ye_oct_case &c : cases) {
            SCOPED_TRACE(std::to_string(c.port) + "/" + std::to_string(c.get_op));
            test_octets o(4);
            ASSERT_EQ(ops(c.port)->getAutoNegAd(port(c.port), o.os(), c.get_op), 0);
            EXPECT_EQ(o.bytes(), c.ad);
            ASSERT_EQ(ops(c.port)->getAutoNegEditable(port(c.port), o.os(), c.get_op), 0);
            EXPECT_EQ(o.bytes(), c.editable);
        }
        // Protocols: the pluggable ports, with room for ten bytes.
        test_octets caps(16);
        ASSERT_EQ(ops(3)->getProtoCapabilities(port(3), caps.os(), GET_OP_OPER), 0);
        // The answer is ten bytes, with the module's protocol bit in byte 4 and zeros elsewhere.
        // The copper port answers -1, and so does a buffer of nine bytes, as a shortened answer is
        // not given.
        ye_bytes want(10, 0);
        want[4] = proto;
        EXPECT_EQ(caps.bytes(), want);
        EXPECT_EQ(ops(4)->getProtoCapabilities(port(4), caps.os(), GET_OP_OPER), -1);
        test_octets small(9);
        EXPECT_EQ(ops(1)->getProtoCapabilities(port(1), small.os(), GET_OP_OPER), -1);
        // A module that is not manageable is no error: the call answers 0 with length 0. The ten
        // bytes are cleared too, so nothing of the earlier answer in the same buffer remains.
        rm_set_state(get_rm(s), RM_STATE_MANAGEABLE, false);
        EXPECT_EQ(ops(3)->getProtoCapabilities(port(3), caps.os(), GET_OP_OPER), 0);
        EXPECT_EQ(caps.cur_len(), 0u);
        EXPECT_EQ(caps.bytes(10), ye_bytes(10, 0));
    }
};

TEST_F(YvEthOctets, GbeAdvertisementEditableMaskAndProtocols)
{
    // The SFP port advertises 0x20 by default but has an empty editable mask. On copper 0x40, the
    // pause bit, is shown when set but is not editable, since flow control owns it.
    check(375,
          {{4, GET_OP_DEFAULT, {0x2F}, {0x2F}}, {3, GET_OP_JUMPER, {0x20}, {0x00}}, {4, GET_OP_ADMIN, {0x6F}, {0x2F}},
           {3, GET_OP_OPER, {0x6F}, {0x00}}},
          0x10);
}

TEST_F(YvEthOctets, FastEthernetAdvertisementEditableMaskAndProtocols)
{
    check(376, {{4, GET_OP_DEFAULT, {0x0F}, {0x0F}}, {4, GET_OP_OPER, {0x4F}, {0x0F}}}, 0x20);
}

}  // namespace
