// The 10G regenerator's cross-connect against its model: zones and LIN
// vectors, select link, sniffer, LIN and loopback rules, port grouping.
// The module sits in slot 3 of chassis 1, so its ports' ifIndexes are
// 103001-103004.
#include "sbtd/slots/advanced/vx520_fjw10g.h"

#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/poller.h"
#include "sbtd/core/port_ops.h"
#include "simhw/modules/vx520_fjw10g.h"
#include "sbtd/slots/tests/module_kit.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Drives the port setters and getters of the 10G regenerator's driver and compares the outcome
// with the registers of a simulated module. Each test picks a mode through the switch parameters
// it hands to begin(), commits settings through the port operations and reads the model back with
// hw(). Where an operating value depends on links or on the active port, the test polls first so
// that the driver has seen the change. Refusals are judged by their return code and, in places, by
// the text left on the port, which take_msg() collects and frees.
constexpr int32_t ZN_SLOT = 3;
constexpr int32_t ZN_IFINDEX = 103000;
constexpr uint32_t ZN_UNI = 23, ZN_CROSS = 30, ZN_SELECT = 221, ZN_PAIRS = 222, ZN_LOOPBACK = 211;
// Index 0 is a filler, so a port number from 1 to 4 indexes this table and the next one directly.
// A vector has the port's own bit in the high nibble and its target's bit in the low one: port 3
// to port 1 is 0x41.
constexpr uint32_t ZN_VECTOR[] = {0, 28, 29, 36, 38};
// The low nibble of a zone register is the target port less one, and 0x0F stands for no zone.
constexpr uint32_t ZN_ZONE[] = {0, 31, 33, 35, 37};
// Each of these mode texts begins with a comma because it has to follow another member of the
// module's JSON. The three values 64, 65 and 66 differ in their two low bits.
constexpr const char *ZN_MULTICAST = R"(, "dip49": 64)";
constexpr const char *ZN_CONVERTER = R"(, "dip49": 65)";
constexpr const char *ZN_REDUNDANT = R"(, "dip49": 66)";

// The inherited s is the driver's slot and m the model behind it. The test thread is marked as an
// operator's except around a poll, because a setter called on the poller's thread leaves no text
// on the port.
class Fjw10gZones : public ModuleKitTest<sim_fjw10g_block, sim_fjw10g_of> {
protected:
    void begin(const char *params)
    {
        start_module(ZN_SLOT, 661, "vx520_fjw10g", params, "");
        // Log lines of the start-up are dropped, so a later contains() finds only what the test
        // itself caused.
        testlog::clear();
        // The setters run as an operator's request; texts are for them.
        mark_poller_thread(false);
    }

    void poll()
    {
        // The mark has to come off again right after the poll; left on, the setters that follow
        // would refuse without a text.
        mark_poller_thread(true);
        poll_system();
        mark_poller_thread(false);
    }

    // This reads the model, not the driver's image, so a value that is committed but not yet
    // flushed does not show here.
    uint8_t hw(uint32_t reg) { return m->regs[reg]; }
    int zone_to(int32_t p, int32_t target, int set_op = SET_OP_COMMIT)
    {
        // Target 0 becomes ifIndex 0, which removes the zone, and not 103000. Target 2 becomes
        // 103002.
        return ops(p)->setZoneIfIndex(port(p), target ? ZN_IFINDEX + target : 0, set_op);
    }
    // A control register as the test sets it: in the image and the module.
    void put(uint32_t reg, uint8_t v)
    {
        // Both copies are set so that the driver's image and the model agree when the next setter
        // or poll starts from them.
        __setReg(s->pout, static_cast<int32_t>(reg), v);
        m->regs[reg] = v;
    }
    std::string take_msg(int32_t p)
    {
        // The text is copied out before it is freed, and freed so that the next call returns only
        // what was left since.
        std::string out = module_msg_of(port(p));
        sbfree(&port(p)->msg);
        return out;
    }
    void all_links_up()
    {
        // The links change in the model alone; the poll is what makes the driver notice them.
        for (auto &l : m->link)
            l = true;
        poll();
    }
};

// ---- zones and LIN vectors ---------------------------------------------------------------------

TEST_F(Fjw10gZones, ZoneGoldenPairsTwoPortsAndDissolvesThePair)
{
    begin(ZN_CONVERTER);
    ASSERT_EQ(fjw10g_mode(s), FJW10G_MODE_CONVERTER);
    for (int32_t p = 1; p <= 4; p++)
        ASSERT_EQ(hw(ZN_VECTOR[p]), 0) << "the start-up clears the vectors";

    // A one-way connection: port 1's bit high and port 2's bit low give 0x12, the zone nibble is 2
    // - 1 = 1, and port 1's bit in the mask stays clear.
    ASSERT_EQ(zone_to(1, 2), 0);
    EXPECT_EQ(hw(28), 0x12);
    EXPECT_EQ(hw(31) & 0x0F, 1);
    EXPECT_EQ(hw(ZN_UNI) & 0x0F, 0);

    // The reverse zone makes the pair mutual. Port 1's vector now serves both directions, port 2's
    // is zero, and bit 0 of the mask is set for port 1.
    ASSERT_EQ(zone_to(2, 1), 0);
    EXPECT_EQ(hw(29), 0x00) << "a mutual pair needs no vector of its second port";
    EXPECT_EQ(hw(33) & 0x0F, 0);
    EXPECT_EQ(hw(ZN_UNI) & 0x0F, 1);

    testlog::clear();
    // Removing port 2's zone ends the pair, but port 1 still points at port 2. Its vector is
    // therefore set again as a one-way connection, logged as the port and the vector in hex, and
    // its mask bit goes back to 0.
    ASSERT_EQ(zone_to(2, 0), 0);
    EXPECT_TRUE(testlog::contains("Set partner lin (1 12)"));
    EXPECT_EQ(hw(28), 0x12);
    EXPECT_EQ(hw(29), 0x00);
    EXPECT_EQ(hw(33) & 0x0F, 0x0F);
    EXPECT_EQ(hw(ZN_UNI) & 0x0F, 0);

    int32_t v = -1;
    EXPECT_EQ(ops(1)->getZoneIfIndex(port(1), &v, GET_OP_ADMIN), 0);
    EXPECT_EQ(v, ZN_IFINDEX + 2);
    EXPECT_EQ(ops(2)->getZoneIfIndex(port(2), &v, GET_OP_ADMIN), 0);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(ops(2)->getZoneIfIndex(port(2), &v, GET_OP_DEFAULT), 0);
    EXPECT_EQ(v, ZN_IFINDEX + 1) << "the pair partner outside redundant mode";
}

// Port 1 leaves a mutual pair with port 3 and goes to port 2. While the pair stood, port 3 had a
// zero vector and relied on port 1's, so the move has to write port 3 a vector of its own, 0x41.
// Without that write port 3 would keep its zone setting but lose its connection.
TEST_F(Fjw10gZones, MovingOnFromAMutualPairRepointsTheOldPartner)
{
    begin(ZN_CONVERTER);
    ASSERT_EQ(zone_to(1, 3), 0);
    ASSERT_EQ(zone_to(3, 1), 0);
    ASSERT_EQ(hw(28), 0x14);
    ASSERT_EQ(hw(36), 0x00);
    ASSERT_EQ(hw(ZN_UNI) & 0x0F, 0x1);

    testlog::clear();
    ASSERT_EQ(zone_to(1, 2), 0);
    EXPECT_TRUE(testlog::contains("Set partner lin (3 41)")) << "port 3 still points at port 1";
    EXPECT_EQ(hw(28), 0x12);
    EXPECT_EQ(hw(36), 0x41);
    EXPECT_EQ(hw(ZN_UNI) & 0x0F, 0x0);
}

TEST_F(Fjw10gZones, DroppingAOneWayZoneLeavesTheUniMaskAlone)
{
    begin(ZN_CONVERTER);
    // The mask starts as 0x0A, bits 1 and 3, and port 1 has no zone, so port 2 to port 1 cannot be
    // mutual. The commit clears port 2's bit, and 0x0A becomes 0x08.
    put(ZN_UNI, 0x0A);
    put(ZN_ZONE[1], 15);
    ASSERT_EQ(zone_to(2, 1), 0);
    ASSERT_EQ(hw(29), 0x21);
    ASSERT_EQ(hw(ZN_UNI) & 0x0F, 0x08) << "port 2 set";
    // The mask is put back to 0x0A so that a stray write by the next setter would show. There is
    // no partner to repair when a one-way zone goes.
    put(ZN_UNI, 0x0A);

    testlog::clear();
    ASSERT_EQ(zone_to(2, 0), 0);
    EXPECT_FALSE(testlog::contains("Set partner lin"));
    EXPECT_EQ(hw(29), 0x00);
    EXPECT_EQ(hw(33) & 0x0F, 0x0F);
    EXPECT_EQ(hw(ZN_UNI) & 0x0F, 0x0A);
}

// A port that targets itself is treated like a mutual pair: its mask bit is set, and its vector
// has the same bit in both nibbles. The cases run on one module, so the mask adds up from 0x1 to
// 0x5 with port 3 and to 0xD with port 4.
TEST_F(Fjw10gZones, AZoneToItselfMovesThePortToTheClearMask)
{
    begin(ZN_CONVERTER);
    const struct {
        int32_t port;
        uint8_t vector, uni;
    } cases[] = {{1, 0x11, 0x1}, {3, 0x44, 0x5}, {4, 0x88, 0xD}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.port);
        ASSERT_EQ(zone_to(k.port, k.port), 0);
        EXPECT_EQ(hw(ZN_VECTOR[k.port]), k.vector);
        EXPECT_EQ(hw(ZN_ZONE[k.port]) & 0x0F, k.port - 1);
        EXPECT_EQ(hw(ZN_UNI) & 0x0F, k.uni);
    }
}

// Bits 4 to 7 of the cross register belong to ports 1 to 4. A connection inside 1-2 or 3-4 leaves
// the port's bit clear, one between the pairs sets it, and having no zone counts as crossing. Port
// 4 to port 1 sets bit 4 + 4 - 1 = 7. Ports 1 and 2 appear twice, so port 1's bit is seen to clear
// again.
TEST_F(Fjw10gZones, RedundantZonesMarkTheConnectionsThatCrossThePairs)
{
    begin(ZN_REDUNDANT);
    const struct {
        int32_t port, target;
        bool cross;
    } cases[] = {{1, 3, true}, {1, 2, false}, {2, 0, true}, {3, 4, false}, {4, 1, true}, {2, 4, true}};
    for (const auto &k : cases) {
        SCOPED_TRACE(testing::Message() << k.port << " -> " << k.target);
        ASSERT_EQ(zone_to(k.port, k.target), 0);
        EXPECT_EQ((hw(ZN_CROSS) >> (4 + k.port - 1)) & 1, k.cross ? 1 : 0);
        EXPECT_EQ(hw(ZN_ZONE[k.port]) & 0x0F, k.target ? k.target - 1 : 15);
    }
}

TEST_F(Fjw10gZones, ZoneRefusals)
{
    begin(ZN_CONVERTER);
    // An ifIndex is chassis * 100000 + slot * 1000 + port. 104002 names slot 4 and 203002 names
    // chassis 2, so both get -95, as does a negative number. 103005 names this module but a fifth
    // port, which gives -1.
    const struct {
        int32_t ifindex;
        int rc;
    } cases[] = {{104002, -95}, {203002, -95}, {103005, -1}, {-3, -95}, {103004, 0}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.ifindex);
        EXPECT_EQ(ops(1)->setZoneIfIndex(port(1), k.ifindex, SET_OP_CHECK), k.rc);
    }
    EXPECT_EQ(hw(28), 0) << "a check writes nothing";

    // Different protocols on the two ends: a warning, not a refusal.
    put(121, 1);
    put(122, 4);
    // Any text left by the refusals above is discarded, because the next comparison is exact.
    take_msg(1);
    EXPECT_EQ(zone_to(1, 2, SET_OP_CHECK), 0);
    EXPECT_EQ(take_msg(1), "Warning: Protocols DON'T match.\n");
    // LIN on and the port as its own target: the caution.
    put(24, static_cast<uint8_t>(hw(24) | 0x80));
    EXPECT_EQ(zone_to(1, 1, SET_OP_CHECK), 0);
    EXPECT_NE(take_msg(1).find("It may cause deadlock"), std::string::npos);
}

// Port 2's operating zone is port 1 here, so the setters that would give it a route or a test
// function of its own are refused. The sniffer and LIN getters return -94 rather than a setting.
TEST_F(Fjw10gZones, MulticastRefusesZonesLinLoopbackAndSniffer)
{
    begin(ZN_MULTICAST);
    ASSERT_EQ(fjw10g_mode(s), FJW10G_MODE_MULTICAST);
    EXPECT_EQ(ops(2)->setZoneIfIndex(port(2), ZN_IFINDEX + 1, SET_OP_SUPPORTED), -95);
    EXPECT_EQ(ops(2)->setZoneIfIndex(port(2), ZN_IFINDEX + 1, SET_OP_COMMIT), -95);
    EXPECT_EQ(ops(2)->setLIN(port(2), 3, SET_OP_COMMIT), -95);
    EXPECT_EQ(ops(2)->setLoopback(port(2), 3, SET_OP_COMMIT), -95);
    EXPECT_EQ(ops(2)->setSniffer(port(2), 3, SET_OP_COMMIT), -95);
    EXPECT_EQ(ops(2)->setSelectLink(port(2), 3, SET_OP_COMMIT), -95);
    int32_t v = -1;
    EXPECT_EQ(ops(2)->getZoneIfIndex(port(2), &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, ZN_IFINDEX + 1) << "every port follows port 1";
    EXPECT_EQ(ops(2)->getSniffer(port(2), &v, GET_OP_ADMIN), -94);
    EXPECT_EQ(ops(2)->getLIN(port(2), &v, GET_OP_ADMIN), -94);
    EXPECT_EQ(v, 1);
}

// The setters refuse already at the support query, before a value is checked. Getters keep
// working, and the operating zone of port 1 is then its pair partner, port 2.
TEST_F(Fjw10gZones, AnUnmanagedModuleRefusesEverySetter)
{
    begin(R"(, "dip49": 65, "dip1": 4)");
    ASSERT_FALSE(is_manageable(s));
    EXPECT_EQ(ops(1)->setZoneIfIndex(port(1), ZN_IFINDEX + 2, SET_OP_SUPPORTED), -95);
    EXPECT_EQ(ops(1)->setSniffer(port(1), 3, SET_OP_SUPPORTED), -95);
    EXPECT_EQ(ops(1)->setLIN(port(1), 3, SET_OP_SUPPORTED), -95);
    EXPECT_EQ(ops(1)->setLoopback(port(1), 3, SET_OP_SUPPORTED), -95);
    int32_t v = -1;
    EXPECT_EQ(ops(1)->getZoneIfIndex(port(1), &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, ZN_IFINDEX + 2) << "the pair partner";
}

// ---- sniffer, LIN and loopback -------------------------------------------------------------------

TEST_F(Fjw10gZones, SnifferWithLoopbackIsRefusedWithTheTextOffThePollerOnly)
{
    begin(ZN_CONVERTER);
    ASSERT_EQ(ops(1)->setLoopback(port(1), 3, SET_OP_COMMIT), 0);
    // The flush brings the committed loopback into the module before hw() looks for its bit.
    generic_reg_flush(s);
    ASSERT_EQ(hw(ZN_LOOPBACK) & 1, 1);
    take_msg(1);
    EXPECT_EQ(ops(1)->setSniffer(port(1), 3, SET_OP_CHECK), -96);
    EXPECT_EQ(take_msg(1), "Sniffer not allowed while Loopback is ON.\n");
    mark_poller_thread(true);  // a restore by the poller stays silent
    const int rc = ops(1)->setSniffer(port(1), 3, SET_OP_COMMIT);
    mark_poller_thread(false);
    EXPECT_EQ(rc, -96);
    EXPECT_EQ(take_msg(1), "");
    EXPECT_EQ(hw(ZN_CROSS) & 1, 0);
    EXPECT_EQ(ops(1)->setSniffer(port(1), 2, SET_OP_CHECK), 0) << "turning it off is always allowed";
}

TEST_F(Fjw10gZones, ASnifferRefusesLoopbackAndIsCautionedAboutLin)
{
    begin(ZN_CONVERTER);
    put(24 + 1, static_cast<uint8_t>(hw(25) | 0x80));  // LIN of port 2
    take_msg(2);
    ASSERT_EQ(ops(2)->setSniffer(port(2), 3, SET_OP_COMMIT), 0);
    EXPECT_EQ(take_msg(2), "LIN will be ignored while port is SNIFFER.\n");
    // 0x22 is port 2's sniffer bit, bit 1, together with its crossing bit, bit 5.
    EXPECT_EQ(hw(ZN_CROSS) & 0x22, 0x22) << "sniffer and cross pair outside redundant mode";
    int32_t v = -1;
    EXPECT_EQ(ops(2)->getSniffer(port(2), &v, GET_OP_ADMIN), 0);
    EXPECT_EQ(v, 3);
    EXPECT_EQ(ops(2)->getSniffer(port(2), &v, GET_OP_DEFAULT), 0);
    EXPECT_EQ(v, 2);

    // One call leaves two texts: the LIN bit set above earns the caution, the sniffer earns the
    // refusal, and the refusal decides the return code. The LIN setter below merely cautions and
    // returns 0.
    EXPECT_EQ(ops(2)->setLoopback(port(2), 3, SET_OP_CHECK), -96);
    EXPECT_EQ(take_msg(2), "Lin and loopback functionality should not be ON simultaneously!!\n \tIt may cause "
                           "deadlock!! Proceed with caution!!\nLoopback not allowed while port is SNIFFER.\n");
    EXPECT_EQ(ops(2)->setLIN(port(2), 3, SET_OP_CHECK), 0);
    EXPECT_EQ(take_msg(2), "LIN will be ignored while port is SNIFFER.\n");
}

// Unlike sniffer with loopback, this combination is accepted: both commits return 0, and the text
// is the only sign of the conflict.
TEST_F(Fjw10gZones, LinAndLoopbackTogetherOnlyCaution)
{
    begin(ZN_CONVERTER);
    ASSERT_EQ(ops(3)->setLoopback(port(3), 3, SET_OP_COMMIT), 0);
    take_msg(3);
    EXPECT_EQ(ops(3)->setLIN(port(3), 3, SET_OP_COMMIT), 0);
    EXPECT_NE(take_msg(3).find("should not be ON simultaneously"), std::string::npos);
    int32_t v = -1;
    EXPECT_EQ(ops(3)->getLIN(port(3), &v, GET_OP_ADMIN), 0);
    EXPECT_EQ(v, 3);
    EXPECT_EQ(ops(3)->getLoopback(port(3), &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 3) << "a managed port answers its setting whatever kind is asked";
}

TEST_F(Fjw10gZones, RedundantSnifferBreaksThePairWithItsCautions)
{
    begin(ZN_REDUNDANT);
    all_links_up();
    // The select and the poll make port 1 the active port of its pair, which is what the first
    // caution below is about.
    ASSERT_EQ(ops(1)->setSelectLink(port(1), 3, SET_OP_COMMIT), 0);
    poll();
    take_msg(1);
    testlog::clear();
    ASSERT_EQ(ops(1)->setSniffer(port(1), 3, SET_OP_COMMIT), 0);
    EXPECT_EQ(take_msg(1), "CAUTION: This is an ACTIVE port!! \nPorts 1 and 2 will not be redundant while port 1 is "
                           "SNIFFER!\n");
    EXPECT_TRUE(testlog::contains("Designating it as a Sniffer will affect traffic"));
    // Bit 0 of the pairs register belongs to ports 1 and 2. It is cleared while port 1 sniffs,
    // which also blocks port 2's sniffer and select link, and it is set again once the sniffer is
    // turned off.
    EXPECT_EQ(hw(ZN_PAIRS) & 1, 0);
    EXPECT_EQ(hw(ZN_CROSS) & 0x11, 0x11) << "no zone: the connection crosses";

    EXPECT_EQ(ops(2)->setSniffer(port(2), 3, SET_OP_CHECK), -96);
    EXPECT_EQ(take_msg(2), "Sniffer on this port not allowed while Sniffer on port 1 is ON!\n");
    EXPECT_EQ(ops(2)->setSelectLink(port(2), 3, SET_OP_CHECK), -96);
    EXPECT_EQ(take_msg(2), "Redundancy on this pair is disabled while port 1 is Sniffer!\n");
    int32_t v = -1;
    EXPECT_EQ(ops(1)->getSelectLink(port(1), &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 1) << "a sniffer has no select link";

    ASSERT_EQ(ops(1)->setSniffer(port(1), 2, SET_OP_COMMIT), 0);
    EXPECT_EQ(hw(ZN_PAIRS) & 1, 1);
    EXPECT_EQ(hw(ZN_CROSS) & 1, 0);
}

TEST_F(Fjw10gZones, LinAndLoopbackGettersReadTheKindTheModeAllows)
{
    begin(ZN_REDUNDANT);
    put(125, 0x02);  // the LIN switch of pair 1-2 reads 0, that of pair 3-4 reads 1
    int32_t v = -1;
    EXPECT_EQ(ops(4)->getLIN(port(4), &v, GET_OP_JUMPER), 0);
    EXPECT_EQ(v, 2) << "port 1's switch in redundant mode";
    // The first module has to come down before begin() can start another. The test framework calls
    // TearDown() itself at the end, for the second one.
    TearDown();

    // The switch value 2 is binary 10: bit 0 answers off (2) for port 1, and bit 1 answers on (3)
    // for port 4.
    begin(R"(, "dip49": 65, "dip1": 4, "dip125": 2)");
    ASSERT_FALSE(is_manageable(s));
    EXPECT_EQ(ops(4)->getLIN(port(4), &v, GET_OP_ADMIN), 0);
    EXPECT_EQ(v, 3) << "an unmanaged module answers its switch";
    EXPECT_EQ(ops(1)->getLIN(port(1), &v, GET_OP_ADMIN), 0);
    EXPECT_EQ(v, 2);
    EXPECT_EQ(ops(1)->getSniffer(port(1), &v, GET_OP_ADMIN), -94);
}

// ---- select link and the zone recomputation ----------------------------------------------------

TEST_F(Fjw10gZones, SelectLinkWritesThePairAndTheEvenPort)
{
    begin(ZN_REDUNDANT);
    all_links_up();
    // The two low bits of the command name the pair, 1 for ports 1-2 and 2 for ports 3-4, and bit
    // 3 is added when the even port is to be active. Turning a port off selects its partner, so
    // port 3 := 2 makes port 4 active with 2 + 8 = 10.
    const struct {
        int32_t port, value;
        uint8_t command;
        int32_t active;
    } cases[] = {{2, 3, 9, 2}, {3, 3, 2, 3}, {3, 2, 10, 4}, {2, 2, 1, 1}};
    for (const auto &k : cases) {
        SCOPED_TRACE(testing::Message() << k.port << " := " << k.value);
        ASSERT_EQ(ops(k.port)->setSelectLink(port(k.port), k.value, SET_OP_COMMIT), 0);
        EXPECT_EQ(hw(ZN_SELECT) & 0x0F, k.command);
        poll();
        int32_t v = -1;
        EXPECT_EQ(ops(k.active)->getSelectLink(port(k.active), &v, GET_OP_OPER), 0);
        EXPECT_EQ(v, 3);
    }
    // Index 3 is port 4, which the third case made active and the fourth left alone, so losing its
    // link is what turns its answer to standby.
    m->link[3] = false;
    poll();
    int32_t v = -1;
    EXPECT_EQ(ops(4)->getSelectLink(port(4), &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 2) << "no signal: standby";
    EXPECT_EQ(ops(1)->setSelectLink(port(1), 4, SET_OP_CHECK), -95);

    TearDown();
    begin(ZN_CONVERTER);
    EXPECT_EQ(ops(1)->setSelectLink(port(1), 3, SET_OP_CHECK), -95);
    EXPECT_EQ(ops(1)->getSelectLink(port(1), &v, GET_OP_DEFAULT), -100);
    EXPECT_EQ(v, 1);
}

TEST_F(Fjw10gZones, TheActivePortFeedsTheOtherPairUnlessASnifferKeepsItsRoute)
{
    begin(ZN_REDUNDANT);
    all_links_up();
    // Pair 1-2 now has an active port and pair 3-4 has none. Ports 3 and 4 therefore both receive
    // from port 1, while port 1 has nothing to receive from.
    ASSERT_EQ(ops(1)->setSelectLink(port(1), 3, SET_OP_COMMIT), 0);
    poll();
    int32_t v = -1;
    for (int32_t p : {3, 4}) {
        EXPECT_EQ(ops(p)->getZoneIfIndex(port(p), &v, GET_OP_OPER), 0);
        EXPECT_EQ(v, ZN_IFINDEX + 1) << p;
    }
    const struct {
        uint8_t zone_reg;
        int32_t oper;
    } cases[] = {{1, 1}, {3, 4}};  // zone 2: 2 + 3 = 5 crosses; zone 4: 4 + 3 = 7 keeps its route
    for (const auto &k : cases) {
        SCOPED_TRACE(k.oper);
        put(ZN_CROSS, 0x04);  // port 3 a sniffer
        // The register holds the zone less one. The administrative read returns that zone, 2 or 4,
        // while the operating read gives the active port 1 for zone 2 and the sniffer's own route
        // to port 4 for zone 4.
        put(ZN_ZONE[3], k.zone_reg);
        poll();
        EXPECT_EQ(ops(3)->getZoneIfIndex(port(3), &v, GET_OP_OPER), 0);
        EXPECT_EQ(v, ZN_IFINDEX + k.oper);
        EXPECT_EQ(ops(3)->getZoneIfIndex(port(3), &v, GET_OP_ADMIN), 0);
        EXPECT_EQ(v, ZN_IFINDEX + k.zone_reg + 1);
    }
    EXPECT_EQ(ops(1)->getZoneIfIndex(port(1), &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 0) << "no port of the other pair is active";
}

// ---- grouping ----------------------------------------------------------------------------------------

TEST_F(Fjw10gZones, PortsGroupByModeForLoopbackLinAndProtocol)
{
    struct mode_case {
        const char *params;
        bool loopback, lin, proto;
    } modes[] = {
        {ZN_MULTICAST, false, false, true},
        {ZN_CONVERTER, false, false, false},
        {ZN_REDUNDANT, true, true, true},
    };
    for (const auto &k : modes) {
        SCOPED_TRACE(k.params);
        // The first pass has no module yet; later passes take down the previous mode's module
        // first.
        if (s)
            TearDown();
        begin(k.params);
        const ElementOps *eo = s->ops;
        ASSERT_NE(eo, nullptr);
        ASSERT_NE(eo->kid_same_group, nullptr);
        // Ports 1 and 3 lie in different pairs. For a tag marked as grouped the default rule
        // answers 0, so a 1 must come from the module's own hook. Tag 313 is grouped in no mode,
        // and there the hook has to agree with the default.
        const struct {
            uint32_t tag;
            bool grouped;
        } tags[] = {{277, k.loopback}, {280, k.lin}, {337, k.proto}, {313, false}};
        for (const auto &t : tags) {
            SCOPED_TRACE(t.tag);
            const int want = t.grouped ? 1 : default_slot_kid_same_group(s, t.tag, port(1), port(3));
            EXPECT_EQ(eo->kid_same_group(s, t.tag, port(1), port(3)), want);
            if (t.grouped) {
                EXPECT_EQ(default_slot_kid_same_group(s, t.tag, port(1), port(3)), 0) << "the module's own rule";
            }
        }
    }
}

}  // namespace
