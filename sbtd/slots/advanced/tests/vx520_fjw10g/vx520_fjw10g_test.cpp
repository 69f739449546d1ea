// The 10G regenerator module's driver in process against its model: the
// module in slot 4 of the kit's sbt chassis.  The EDC mailbox's writes and
// the module memory are read back from the model, the traps from the
// event ring.
#include "sbtd/slots/advanced/vx520_fjw10g.h"

#include "libhearth/byteorder.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/csl/tests/events/ring_helpers.h"
#include "sbtd/firmware/tlv-eeprom.h"
#include "sbtd/ports/sfp_hacks.h"
#include "simhw/modules/vx520_fjw10g.h"
#include "sbtd/slots/tests/module_kit.h"
#include "kit_fixture.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int32_t FJW_SLOT = 4;
constexpr uint32_t R_PROTO = 212, R_MARK = 251, R_EDC = 241;
constexpr uint32_t MMD_PMA = 1, MMD_VENDOR = 30;

// The EDC device and address of mirror register r, as the chip has them.
std::pair<uint32_t, uint16_t> fjw_chip_reg(uint32_t r)
{
    // Each range relies on the earlier ones having returned. Register 26 becomes device 1 at
    // 0x801A, while 27, the next one, is already device 30 at 0x101B.
    if (r <= 3)
        return {MMD_PMA, static_cast<uint16_t>(r)};
    if (r <= 26)
        return {MMD_PMA, static_cast<uint16_t>(0x8000 + r)};
    if (r <= 103)
        return {MMD_VENDOR, static_cast<uint16_t>(0x1000 + r)};
    return {MMD_VENDOR, static_cast<uint16_t>(r)};
}

// The registers the mirror refresh reads, per port.
std::vector<uint32_t> fjw_polled_regs()
{
    // These are 14 registers a port and 56 for the four ports, the number of read cycles expected
    // from old firmware. The mirrors are compared in this same order.
    std::vector<uint32_t> out = {26};
    for (uint32_t r = 71; r <= 75; r++)
        out.push_back(r);
    for (uint32_t r = 80; r <= 86; r++)
        out.push_back(r);
    out.push_back(100);
    return out;
}

class Fjw10gModule : public ModuleKitTest<sim_fjw10g_block, sim_fjw10g_of> {
protected:
    double cookie = 0;

    // The module with its model's parameters and pluggables; `before` runs
    // on the model before the daemon first sees it.
    void start(const std::string &params = "", const std::string &pluggables = "",
               const std::function<void(sim_fjw10g_block *)> &before = {})
    {
        std::string extra = pluggables.empty() ? "" : R"(, "pluggables": [)" + pluggables + "]";
        // The parameters are pasted inside the "model" object after its name, so a test's text has
        // to begin with a comma. The pluggables go one level further out, next to "model".
        build_kit(R"({"chassis": {"kind": "sbt", "board_id": 2, "revision": 1, "slots": 4},
                      "management_slot": 1,
                      "slots": [{"slot": 1, "board_id": 457, "revision": 1},
                                {"slot": 4, "board_id": 661, "model": {"name": "vx520_fjw10g")" +
                  params + "}" + extra + "}]}");
        if (HasFatalFailure())
            return;
        m = sim_fjw10g_of(FJW_SLOT);
        ASSERT_NE(m, nullptr);
        // The hook runs while the model exists but no daemon does, so the driver's first plug-in
        // already finds the changed registers and pages.
        if (before)
            before(m);
        // The mark and the log are reset before the daemon starts, so a test can also look for
        // what the start-up itself logged and sent.
        cookie = ringtest::current();
        testlog::clear();
        start_daemon(false);
        if (HasFatalFailure())
            return;
        s = slot_at(FJW_SLOT);
        ASSERT_NE(s, nullptr);
        ASSERT_TRUE(s->flags & ELEM_PLUGGED_IN);
    }

    uint32_t pm32(int32_t at) { return get_be32(s->pmem->bank + at); }
    uint32_t state() { return pm32(FJW10G_PM_PROTO); }
    // Each port has 8 bytes in this table, and its state is the second word. Port 2's state is
    // therefore at offset 12.
    uint32_t port_state(int32_t p) { return pm32(FJW10G_PM_PROTO_PORTS + 8 * (p - 1) + 4); }
    uint8_t out(uint32_t reg) { return static_cast<uint8_t>(getReg(s->pout, static_cast<int32_t>(reg))); }

    // Counts the ring messages after the cookie that contain the text. A test moves the cookie
    // forward to leave out earlier traps.
    int events(const std::string &text)
    {
        int n = 0;
        for (const std::string &msg : ringtest::messages_after(cookie))
            if (msg.find(text) != std::string::npos)
                n++;
        return n;
    }

    // The last value the driver wrote to each mailbox register before the
    // first GO after `from`, and that GO's control byte.
    struct edc_cycle {
        // -1 stands for a register that was not written, which no byte value can be mistaken for.
        int hi = -1, lo = -1, mmd = -1, channel = -1, control = -1;
    };
    // Replays the recorded mailbox writes from the given position and keeps the latest value of
    // each register until a control write carries GO. Control writes without GO, such as a bus
    // request, are passed over. With no GO at all the control byte stays -1.
    edc_cycle first_cycle(size_t from)
    {
        edc_cycle c;
        for (size_t i = from; i < m->edc_writes.size(); i++) {
            auto [reg, v] = m->edc_writes[i];
            switch (reg) {
            case 237:
                c.hi = v;
                break;
            case 238:
                c.lo = v;
                break;
            case 239:
                c.mmd = v;
                break;
            case 240:
                c.channel = v;
                break;
            case 241:
                if (v & 0x01) {
                    c.control = v;
                    return c;
                }
                break;
            }
        }
        return c;
    }

    int read_cycles(size_t from)
    {
        int n = 0;
        // The mask keeps GO (0x01) and the two operation bits (0x18). A read is operation 0x10
        // with GO, so address cycles, which show 0x01, are not counted.
        for (size_t i = from; i < m->edc_writes.size(); i++)
            if (m->edc_writes[i].first == R_EDC && (m->edc_writes[i].second & 0x19) == 0x11)
                n++;
        return n;
    }

    // Distinct values in every EDC register the mirror refresh reads.
    void fill_edcs()
    {
        for (uint32_t p = 0; p < SIM_FJW10G_PORTS; p++)
            for (uint32_t r : fjw_polled_regs()) {
                auto [mmd, at] = fjw_chip_reg(r);
                // The highest sum is 3 * 0x20 + 100 = 196, so nothing carries into the high byte.
                // The low bytes of the 56 registers all differ, and one stored for the wrong port
                // or register changes the mirror.
                m->edc[p].set(mmd, at, static_cast<uint16_t>(0xA500 + p * 0x20 + r));
            }
    }

    // Flattens the polled bytes of all ports into one list, so that two ways of refreshing the
    // mirror can be compared in one step.
    std::vector<uint8_t> mirrors()
    {
        std::vector<uint8_t> out;
        for (int32_t p = 1; p <= FJW10G_PORTS; p++)
            for (uint32_t r : fjw_polled_regs())
                out.push_back(fjw10g_edc_block(s, p)[r]);
        return out;
    }
};

// ---- tables --------------------------------------------------------------------------------------

TEST_F(Fjw10gModule, TheModeSwitchesPickTheOperationTypeWithAWarningForBothOff)
{
    start();
    const struct {
        uint8_t reg49;
        int32_t mode;
        int warnings;
    } cases[] = {{0x40, 35, 0}, {0x41, 3, 0}, {0x42, 12, 0}, {0x43, 1, 1}};
    // The two low bits of register 49 choose the mode. The getter and fjw10g_mode() each evaluate
    // the switches afresh, which is why one case with both off warns twice.
    for (const auto &k : cases) {
        SCOPED_TRACE(k.reg49);
        __setReg(s->pout, 49, k.reg49);
        testlog::clear();
        int32_t v = 0;
        EXPECT_EQ(slot_ops()->getOperationType(s, &v, GET_OP_OPER), 0);
        EXPECT_EQ(v, k.mode);
        EXPECT_EQ(fjw10g_mode(s), k.mode);
        EXPECT_EQ(testlog::count("F5 & F6 are both OFF"), 2 * k.warnings) << "at every evaluation";
    }
    // This time the model's register is changed and not s->pout, so the new mode becomes visible
    // only after the poll has copied it.
    m->regs[49] = 0x42;
    poll_system();
    EXPECT_EQ(fjw10g_mode(s), 12) << "a switch moved while running shows at the next poll";
}

TEST_F(Fjw10gModule, TheProtocolTableAnswersInTableOrder)
{
    EXPECT_EQ(fjw10g_dip_protocol(0), 12);
    EXPECT_EQ(fjw10g_protocol_code(12), 1);
    EXPECT_EQ(fjw10g_dip_protocol(1), 14);
    EXPECT_EQ(fjw10g_protocol_code(14), 4);
    EXPECT_EQ(fjw10g_dip_protocol(2), 13);
    EXPECT_EQ(fjw10g_protocol_code(13), 7);
    for (uint32_t dip : {3u, 10u, 11u, 15u})
        EXPECT_EQ(fjw10g_dip_protocol(dip), -1) << dip;
    // 255 marks table rows without a DIP code. The lookup must not take it for a real code, or it
    // would return the first such row.
    EXPECT_EQ(fjw10g_dip_protocol(255), -1) << "none matches no code";
    EXPECT_EQ(fjw10g_code_divider(20), 3u);
    EXPECT_EQ(fjw10g_code_divider(32), 1u);
    EXPECT_EQ(fjw10g_code_divider(99), 0u);
    EXPECT_EQ(fjw10g_code_protocol(11), 39);
    EXPECT_EQ(fjw10g_code_protocol(99), -1);
    EXPECT_EQ(fjw10g_protocol_code(2), -1);
}

TEST_F(Fjw10gModule, TheCapabilitiesHoldTheTwentyThreeProtocolsInTenBytes)
{
    start();
    // The string's bytes follow its header, so one aligned buffer holds both. It is filled with
    // 0xAA, and the comparison over 16 bytes shows that the getter clears the bytes beyond the 10
    // it reports.
    alignas(MIB_OctetString) uint8_t raw[sizeof(MIB_OctetString) + 16];
    auto *v = reinterpret_cast<MIB_OctetString *>(raw);
    v->max_len = 16;
    memset(v->data, 0xAA, 16);
    ASSERT_EQ(ops(1)->getProtoCapabilities(port(1), v, GET_OP_ADMIN), 0);
    EXPECT_EQ(v->cur_len, 10u);
    uint8_t want[16] = {};
    // Protocol n is bit n counted from the top of the first byte. Protocol 61 lands in byte 7 as
    // 0x80 >> 5 = 0x04.
    for (int n : {12, 38, 15, 14, 41, 17, 13, 40, 16, 39, 42, 51, 50, 37, 48, 47, 46, 45, 61, 60, 59, 43, 52})
        want[n / 8] |= static_cast<uint8_t>(0x80 >> (n % 8));
    EXPECT_EQ(std::vector<uint8_t>(v->data, v->data + 16), std::vector<uint8_t>(want, want + 16));
}

TEST_F(Fjw10gModule, AnUnmatchedDipCodeReads39ManagedAndNoValueUnmanaged)
{
    // DIP code 3 on both pairs.
    start(R"(, "dip49": 49, "dip48": 12)");
    // The pair's DIP code is the high nibble of register 49 for ports 1 and 2, and register 48
    // shifted right by two for ports 3 and 4: 49 is 0x31 and 12 >> 2 is 3, so both pairs have code
    // 3.
    int32_t v = -1;
    EXPECT_EQ(ops(1)->getProto(port(1), &v, GET_OP_DEFAULT), 0);
    EXPECT_EQ(v, 39);
    // Taking the kit down by hand lets the second half of the test build a new chassis with other
    // switches.
    TearDown();

    start(R"(, "dip1": 4, "dip49": 49, "dip48": 12)");
    ASSERT_FALSE(is_manageable(s));
    testlog::clear();
    v = -1;
    EXPECT_EQ(ops(3)->getProto(port(3), &v, GET_OP_OPER), -94);
    // The refused getter overwrites the -1 with 0, so the value alone does not tell that it
    // failed.
    EXPECT_EQ(v, 0);
    EXPECT_TRUE(testlog::contains("Invalid protocol DIP-switch setting at"));
}

// ---- the EDC mailbox -------------------------------------------------------------------------------

TEST_F(Fjw10gModule, AnAddressCycleWritesChannelAddressAndDeviceBeforeGo)
{
    start();
    const struct {
        int32_t port;
        uint32_t r;
        int channel, lo, hi, mmd;
    } cases[] = {
        {2, 26, 1, 0x1A, 0x80, 1},
        {1, 104, 0, 0x68, 0x00, 30},
        {4, 27, 3, 0x1B, 0x10, 30},
        {3, 2, 2, 0x02, 0x00, 1},
    };
    // The port becomes a channel counted from 0 and the chip address is split into two bytes. Port
    // 2 with register 26 is channel 1, high byte 0x80 and low byte 0x1A on device 1.
    for (const auto &k : cases) {
        SCOPED_TRACE(k.r);
        const size_t from = m->edc_writes.size();
        ASSERT_EQ(fjw10g_edc_reg_address(s, k.port, k.r), 1);
        edc_cycle c = first_cycle(from);
        EXPECT_EQ(c.channel, k.channel);
        EXPECT_EQ(c.lo, k.lo);
        EXPECT_EQ(c.hi, k.hi);
        EXPECT_EQ(c.mmd, k.mmd);
        EXPECT_EQ(c.control & 0x19, 0x01) << "op 0 with GO";
        EXPECT_EQ(m->edc[k.port - 1].address, fjw_chip_reg(k.r).second);
    }
}

TEST_F(Fjw10gModule, AnEdcWriteReachesTheChipAndItsLowByteTheMirror)
{
    start(R"(, "busy_reads": 3, "grant_reads": 2)");
    // The chip takes all 16 bits, but the mirror has one byte a register and keeps 0x34 of 0x1234.
    ASSERT_EQ(fjw10g_edc_access_write(s, 3, 80, 0x1234), 1);
    EXPECT_EQ(m->edc[2].reg(30, 0x1050), 0x1234);
    EXPECT_EQ(fjw10g_edc_block(s, 3)[80], 0x34);
    EXPECT_EQ(m->regs[R_EDC] & 0x40, 0) << "the bus is given back";
}

TEST_F(Fjw10gModule, ABusRequestWithoutGrantGivesUpAndDropsTheRequest)
{
    start(R"(, "grant_reads": 3)");
    ASSERT_EQ(fjw10g_edc_bus_req(s, 1), 0) << "the grant after three readings";
    ASSERT_EQ(fjw10g_edc_bus_req(s, 0), 0);
    // The grant now never comes, so the wait has to end by itself. Bit 0x40 is the request, and it
    // must be withdrawn on failure too.
    m->grant_never = true;
    testlog::clear();
    EXPECT_EQ(fjw10g_edc_bus_req(s, 1), -1);
    EXPECT_TRUE(testlog::contains("failed EDC bus grant for"));
    EXPECT_TRUE(testlog::contains("request bus 1 failed"));
    EXPECT_EQ(m->regs[R_EDC] & 0x40, 0) << "no request left standing";
}

TEST_F(Fjw10gModule, AMailboxBusyForEverFailsTheWriteAndLeavesTheMirror)
{
    start();
    // A value the driver would not write itself shows that the mirror is updated after a
    // successful cycle only, and so keeps matching the chip.
    fjw10g_edc_block(s, 1)[18] = 0x77;
    m->edc_busy_forever = true;
    testlog::clear();
    EXPECT_EQ(fjw10g_edc_access_write(s, 1, 18, 0x14), 0);
    EXPECT_TRUE(testlog::contains("failed EDC bus not-busy for"));
    EXPECT_TRUE(testlog::contains("error in writing to EDC registers!"));
    EXPECT_EQ(fjw10g_edc_block(s, 1)[18], 0x77);
    EXPECT_EQ(m->regs[R_EDC] & 0x40, 0) << "the bus is given back";
    testlog::clear();
    uint8_t mirror[FJW10G_EDC_MIRROR] = {};
    EXPECT_EQ(fjw10g_edc_reg_read(s, 1, 71, mirror, 5), 0);
}

TEST_F(Fjw10gModule, TheIdleWaitClearsAnErrorAndWaitsOutABusyCycle)
{
    start(R"(, "busy_reads": 5)");
    m->edc_errors = 1;
    const size_t from = m->edc_writes.size();
    EXPECT_EQ(fjw10g_edc_reg_address(s, 1, 26), 1);
    bool cleared = false;
    // The error bit 0x04 has to be written with GO clear, because with GO set the same write would
    // also begin a cycle.
    for (size_t i = from; i < m->edc_writes.size(); i++)
        cleared = cleared || (m->edc_writes[i].first == R_EDC && (m->edc_writes[i].second & 0x05) == 0x04);
    EXPECT_TRUE(cleared) << "error written 1 to clear, without GO";
    EXPECT_EQ(m->regs[R_EDC] & 0x04, 0);
}

// ---- the poll list and the mirror refresh -----------------------------------------------------------

TEST_F(Fjw10gModule, ThePollListIsTheTemplateFourTimesWrittenToPages16And17)
{
    uint8_t list[FJW10G_POLL_LIST_BYTES];
    fjw10g_poll_list(list);
    // An entry is four bytes: the second holds the port index above the device number, the last
    // two the chip address. Two entries a register make 112 bytes a port. At 112 port 2 starts
    // with 0x20 + 1 = 0x21, and the last entry has 0x60 + 30 = 0x7E and 0x1064 for register 100.
    EXPECT_EQ(std::vector<uint8_t>(list, list + 8),
              (std::vector<uint8_t>{0xC0, 0x01, 0x80, 0x1A, 0xCC, 0x01, 0x80, 0x1A}));
    EXPECT_EQ(std::vector<uint8_t>(list + 112, list + 116), (std::vector<uint8_t>{0xC0, 0x21, 0x80, 0x1A}));
    EXPECT_EQ(std::vector<uint8_t>(list + 444, list + 448), (std::vector<uint8_t>{0x4C, 0x7E, 0x10, 0x64}));
    EXPECT_EQ(list[440], 0xC0);

    start();
    // The 448 bytes do not fit one page of 256, so the other 192 go to the next page.
    EXPECT_EQ(memcmp(m->page(16), list, 256), 0);
    EXPECT_EQ(memcmp(m->page(17), list + 256, 192), 0);
    EXPECT_EQ(s->pmem->bank[FJW10G_PM_POLL_WRITTEN], 1);
}

TEST_F(Fjw10gModule, OldAndNewFirmwareRefreshTheSameMirror)
{
    // Clearing the first byte of page 16 makes a poll list visible if one were written, as a list
    // begins with 0xC0.
    start(R"(, "firmware": 8)", "", [](sim_fjw10g_block *b) { b->page(16)[0] = 0; });
    fill_edcs();
    size_t from = m->edc_writes.size();
    // The result counts registers here, one mailbox read for each. With the newer firmware below
    // it is 448, the size of the two result pages, and the mailbox is not used for reading.
    EXPECT_EQ(fjw10g_edc_access_read_some(s), 56);
    EXPECT_EQ(read_cycles(from), 56);
    const std::vector<uint8_t> old_mirror = mirrors();
    EXPECT_EQ(old_mirror[0], static_cast<uint8_t>(0xA500 + 26));
    EXPECT_EQ(m->page(16)[0], 0) << "old firmware gets no poll list";
    TearDown();

    start();
    fill_edcs();
    from = m->edc_writes.size();
    const uint32_t reads = m->page_reads;
    EXPECT_EQ(fjw10g_edc_access_read_some(s), 448);
    EXPECT_EQ(m->page_reads - reads, 2u);
    EXPECT_EQ(read_cycles(from), 0);
    EXPECT_EQ(mirrors(), old_mirror);
}

TEST_F(Fjw10gModule, AMissingPollListIsBuiltAgainAndFailsThatPass)
{
    start();
    // Both the flag and the list are removed, as if the module had lost its memory. The refresh
    // then has no valid results to copy, so it writes the list, returns 0 and leaves mirror and
    // protocol state alone; the next pass succeeds.
    s->pmem->bank[FJW10G_PM_POLL_WRITTEN] = 0;
    memset(m->page(16), 0, 256);
    fjw10g_edc_block(s, 2)[80] = 0x5A;
    const uint32_t st = state();
    cookie = ringtest::current();
    EXPECT_EQ(fjw10g_edc_access_read_some(s), 0);
    EXPECT_EQ(s->pmem->bank[FJW10G_PM_POLL_WRITTEN], 1);
    EXPECT_EQ(events("Module In"), 0) << "the module is not announced again";
    EXPECT_EQ(fjw10g_edc_block(s, 2)[80], 0x5A);
    EXPECT_EQ(state(), st);
    EXPECT_EQ(m->page(16)[0], 0xC0);
    EXPECT_EQ(fjw10g_edc_access_read_some(s), 448);
}

TEST_F(Fjw10gModule, AShortPageTransferIsLoggedAndMovesNothing)
{
    start();
    uint8_t buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    m->window_short = 1;
    testlog::clear();
    EXPECT_EQ(vx520_fjw10g_slot_access_proxy_data(s, 255, 100, buf, 8, false), 0);
    EXPECT_TRUE(testlog::contains("PEM read failed"));
    EXPECT_EQ(buf[7], 8);
    // The refusal is used up by one access, so the same write fails with 0 and then moves all 8
    // bytes when repeated.
    m->window_nacks = 1;
    EXPECT_EQ(vx520_fjw10g_slot_access_proxy_data(s, 200, 0, buf, 8, true), 0);
    EXPECT_EQ(vx520_fjw10g_slot_access_proxy_data(s, 200, 0, buf, 8, true), 8);
    EXPECT_EQ(m->page(200)[7], 8);
}

// ---- the protocol start-up machine ----------------------------------------------------------------

TEST_F(Fjw10gModule, ConverterStartUpLoadsOneProtocolAPollThenWaitsForTheConfiguration)
{
    // Pair 1-2 DIP 4 (10G-LAN, code 11), pair 3-4 DIP 1 (OC192-FEC238, code 4).
    start(R"(, "dip49": 65, "dip48": 4)", "", [](sim_fjw10g_block *b) { b->proto_busy_stuck = true; });
    EXPECT_EQ(state(), 2u) << "the busy module keeps the machine in state 2";
    EXPECT_TRUE(testlog::contains("Hardware_Setup (1/"));
    poll_system();
    EXPECT_EQ(state(), 2u);
    // No protocol code may be loaded while the module is busy, so port 1's register is still
    // empty.
    EXPECT_EQ(m->regs[121], 0);

    m->proto_busy_stuck = false;
    testlog::clear();
    const uint32_t want[] = {3, 4, 5, 6, 8};
    // Each poll moves the machine on by one state. The first four load a port each, and the
    // configuration is awaited in state 8.
    for (uint32_t st : want) {
        poll_system();
        EXPECT_EQ(state(), st);
    }
    EXPECT_TRUE(testlog::contains("is still setting protocols, please wait."));
    // DIP 4 gives code 11 for the first pair. DIP 1 is protocol 14 in the table, whose code is 4,
    // for the second.
    EXPECT_EQ((std::vector<uint8_t>{m->regs[121], m->regs[122], m->regs[123], m->regs[124]}),
              (std::vector<uint8_t>{11, 11, 4, 4}));
    EXPECT_EQ(m->regs[R_PROTO] & 0x01, 1) << "software protocol override";
    EXPECT_EQ(m->regs[R_MARK] & 0x20, 0x20) << "protocols done once";
    EXPECT_EQ(get_be32(m->page(255)), 8u) << "the state is saved in the module";
    poll_system();
    EXPECT_EQ(state(), 8u) << "waits for the configured protocols";

    testlog::clear();
    // Four different protocols show that in converter mode each port has its own register. Their
    // codes are 1, 2, 20 and 26, and the machine reaches state 0 with the last port.
    const int32_t protocols[] = {12, 15, 37, 61};
    for (int32_t p = 1; p <= 4; p++)
        EXPECT_EQ(ops(p)->setProto(port(p), protocols[p - 1], SET_OP_COMMIT), 0);
    EXPECT_EQ(state(), 0u);
    EXPECT_EQ(testlog::count("Protocols are now set and module is ready."), 1);
    EXPECT_EQ((std::vector<uint8_t>{m->regs[121], m->regs[122], m->regs[123], m->regs[124]}),
              (std::vector<uint8_t>{1, 2, 20, 26}));
    EXPECT_EQ(get_be32(m->page(255)), 0u);
    for (int32_t p = 1; p <= 4; p++) {
        int32_t v = 0;
        EXPECT_EQ(ops(p)->getProto(port(p), &v, GET_OP_ADMIN), 0);
        EXPECT_EQ(v, protocols[p - 1]);
        EXPECT_EQ(ops(p)->getProto(port(p), &v, GET_OP_OPER), 0);
        EXPECT_EQ(v, protocols[p - 1]);
    }
}

TEST_F(Fjw10gModule, ASetWithoutTheSoftwareOverrideSetsItFirst)
{
    start(R"(, "dip49": 66)");
    // The loop is bounded, so a machine that sticks fails the assertion below and does not hang
    // the test.
    for (int i = 0; i < 8 && state() != 8; i++)
        poll_system();
    ASSERT_EQ(state(), 8u);
    EXPECT_EQ(m->regs[122], 0) << "redundant mode loads port 1 only";
    // The bit is cleared in the driver's copy and in the model, so neither one can still show the
    // override as set.
    __setReg(s->pout, R_PROTO, 0);
    m->regs[R_PROTO] = 0;
    testlog::clear();
    EXPECT_EQ(ops(3)->setProto(port(3), 37, SET_OP_COMMIT), 0);
    EXPECT_TRUE(testlog::contains("SW OVERIDE IS NOT SET (reg212=0) "));
    EXPECT_EQ(m->regs[R_PROTO] & 0x01, 1);
    EXPECT_EQ(m->regs[121], 20) << "one protocol for the module: port 1's register";
    EXPECT_EQ(state(), 0u) << "port 1 is the last one outside converter mode";
    int32_t v = 0;
    EXPECT_EQ(ops(2)->getProto(port(2), &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 37);
}

TEST_F(Fjw10gModule, AnUnmanagedModuleRefusesProtocolsAndSkipsTheMachine)
{
    start(R"(, "dip1": 4)");
    ASSERT_FALSE(is_manageable(s));
    EXPECT_EQ(ops(1)->setProto(port(1), 39, SET_OP_SUPPORTED), -95);
    EXPECT_EQ(state(), 1u);
    // Without management the start-up must leave the chips alone, so the mailbox has not run a
    // single cycle.
    EXPECT_EQ(m->edc_cycles, 0u);
    int32_t v = 0;
    EXPECT_EQ(ops(1)->getProto(port(1), &v, GET_OP_ADMIN), 0);
    EXPECT_EQ(v, 39) << "the switches' protocol";
}

TEST_F(Fjw10gModule, TheHardwareSetUpPutsTheEdcsBack)
{
    start(R"(, "dip49": 49)");
    for (uint32_t p = 0; p < SIM_FJW10G_PORTS; p++) {
        SCOPED_TRACE(p);
        // These are registers 26, 18 and 23 with the values they have while generator and checker
        // are stopped. For register 84 the test asks only whether it was written, as a 0 would
        // look the same as a register that was not touched.
        EXPECT_EQ(m->edc[p].reg(1, 0x801A), 6);
        EXPECT_EQ(m->edc[p].reg(1, 0x8012), 0x34);
        EXPECT_EQ(m->edc[p].reg(1, 0x8017), 2);
        EXPECT_EQ(m->edc[p].regs.count(sim_fjw10g_edc::key(30, 0x1054)), 1u);
    }
    for (int i = 0; i < 5; i++)
        poll_system();
    EXPECT_EQ(state(), 8u);
    EXPECT_EQ(m->regs[121], 11) << "DIP code 3 has no row: 10G-LAN";
}

TEST_F(Fjw10gModule, AProtocolSetWhileLoadingWaitsAndThePollSetsItLater)
{
    start();
    ASSERT_NE(state(), 8u);
    ASSERT_NE(state(), 0u);
    testlog::clear();
    // The set is accepted with 0 though nothing is written yet. State 7 marks the port as waiting,
    // while an unknown protocol is still refused at once.
    EXPECT_EQ(ops(2)->setProto(port(2), 15, SET_OP_COMMIT), 0);
    EXPECT_EQ(port_state(2), 7u);
    EXPECT_TRUE(testlog::contains("busy setting protocol"));
    EXPECT_EQ(ops(2)->setProto(port(2), 99, SET_OP_COMMIT), -95);
    for (int i = 0; i < 8 && state() != 8; i++)
        poll_system();
    ASSERT_EQ(state(), 8u);
    // Reaching state 8 does not apply the waiting set; the poll after it does, and protocol 15
    // ends up as code 2 in port 2's register.
    poll_system();
    EXPECT_TRUE(testlog::contains("SW needs to set protocol (2 7/15)"));
    EXPECT_EQ(port_state(2), 0u);
    EXPECT_EQ(m->regs[122], 2);
}

TEST_F(Fjw10gModule, AModuleThatKeptItsProtocolsSkipsTheStartUp)
{
    start(R"(, "dip49": 65)", "", [](sim_fjw10g_block *b) {
        b->regs[251] = 0x30;  // configured, protocols done once
        // A saved state of 0 means finished. Together with the two marks in register 251 it lets
        // the driver keep the protocols and leave the hardware set-up out.
        put_be32(b->page(255), 0);
    });
    EXPECT_EQ(state(), 0u);
    EXPECT_EQ(testlog::count("Hardware_Setup"), 0);
}

TEST_F(Fjw10gModule, APortPlugInTakesItsCheckerBookkeepingFromTheModule)
{
    start("", "", [](sim_fjw10g_block *b) {
        uint8_t *page = b->page(255);
        put_be32(page + 36 + 4 * 2, 5);            // port 3's update interval
        put_be32(page + 52 + 4 * 2, 3600);         // its checker duration
        // Port 3's start time is at 68 + 16, as these entries are 8 bytes wide. The value has to
        // lie in the past, since a start ahead of the clock is replaced by the present time.
        put_be64(page + 68 + 8 * 2, 1);             // its start time, before now
    });
    const uint8_t *b = fjw10g_edc_block(s, 3);
    EXPECT_EQ(get_be32(b + FJW10G_EDC_INTERVAL), 5u);
    EXPECT_EQ(get_be32(b + FJW10G_EDC_DURATION), 3600u);
    EXPECT_EQ(get_be64(b + FJW10G_EDC_START), 1u);
    // The neighbouring port must stay at 0, which catches a wrong entry size in the page layout.
    EXPECT_EQ(get_be32(fjw10g_edc_block(s, 2) + FJW10G_EDC_DURATION), 0u);
}

TEST_F(Fjw10gModule, AnUnknownSavedStateStartsTheProtocolsOver)
{
    start(R"(, "dip49": 65)", "", [](sim_fjw10g_block *b) {
        // The marks are those of a module that kept its protocols, so the unknown state alone is
        // what makes the machine begin again.
        b->regs[251] = 0x30;
        put_be32(b->page(255), 0xDEAD);
    });
    EXPECT_TRUE(testlog::contains("saved protocol state 57005 unknown"));
    EXPECT_NE(state(), 0xDEADu);
    for (int i = 0; i < 8 && state() != 8; i++)
        poll_system();
    EXPECT_EQ(state(), 8u);
}

// ---- pluggables, links, LEDs and texts --------------------------------------------------------------

TEST_F(Fjw10gModule, PluggableDataComesFromTheModulePagesAndGoesThroughTheEngine)
{
    start("", kit_sfp(2));
    uint8_t a0[16] = {};
    EXPECT_EQ(ops(2)->getPluggablesData(port(2), 0, 0, a0, 16), 16);
    EXPECT_EQ(a0[0], 0x03);
    EXPECT_EQ(a0[12], 0x67);

    // The reference points at the model's own bytes, so the write below shows up here without
    // another read through the driver.
    const std::vector<uint8_t> &a2 = m->cages[1]->pluggable->a2;
    ASSERT_EQ(a2.size(), 256u);
    const uint8_t bytes[4] = {0x11, 0x22, 0x33, 0x44};
    EXPECT_EQ(ops(2)->setPluggablesData(port(2), 2, 128, bytes, 4), 4);
    EXPECT_EQ(std::vector<uint8_t>(a2.begin() + 128, a2.begin() + 132), std::vector<uint8_t>(bytes, bytes + 4));
    uint8_t select = 0;
    EXPECT_EQ(ops(2)->getPluggablesData(port(2), 6, 0, &select, 1), 1) << "the A2h page byte";
    EXPECT_EQ(m->regs[194], 2) << "port 2's cage for the engine";
    uint8_t back[4] = {};
    // Page 7 begins at A2h 128, the place just written through page 2, so the same four bytes come
    // back.
    EXPECT_EQ(ops(2)->getPluggablesData(port(2), 7, 0, back, 4), 4) << "the user page at A2h 128";
    EXPECT_EQ(std::vector<uint8_t>(back, back + 4), std::vector<uint8_t>(bytes, bytes + 4));

    const struct {
        int page, offset, length;
        const char *line;
    } refused[] = {
        {0, 0, 4, "vx520_fjw10g_port_set_pluggables_data only supports page 2"},
        {2, 256, 1, "vx520_fjw10g_port_set_pluggables_data bad offset 256"},
        {2, 250, 10, "vx520_fjw10g_port_set_pluggables_data bad offset+len 250+10"},
    };
    uint8_t ten[10] = {};
    // Refused writes return 0, as if no bytes had moved, and the log line tells why. In the last
    // case the offset is valid but 250 + 10 runs past the 256 bytes.
    for (const auto &k : refused) {
        SCOPED_TRACE(k.line);
        testlog::clear();
        EXPECT_EQ(ops(2)->setPluggablesData(port(2), k.page, k.offset, ten, k.length), 0);
        EXPECT_TRUE(testlog::contains(k.line));
    }
    EXPECT_EQ(ops(3)->setPluggablesData(port(3), 2, 0, ten, 4), 0) << "an empty cage";
}

// The quirk hooks name A2h 0x53 on the port's path: the engine reaches it
// with the port's cage selected.
TEST_F(Fjw10gModule, AnHdSdiSfpsLatchIsReadAndClearedThroughTheEngine)
{
    start("", R"({"port": 2, "model": {"name": "sfp", "quirk": 3, "crc": 128}})");
    // The byte at A2h 128 supplies the revision text: 0x1A is printed in hex as "v1a".
    m->cages[1]->pluggable->a2[128] = 0x1A;
    testlog::clear();
    EXPECT_EQ(sfp_hd_sdi_hack.identify(port(2)), 0);
    char rev[16] = "";
    sfp_hd_sdi_hack.revision(port(2), rev, sizeof rev);
    EXPECT_STREQ(rev, ", CPLD v1a");
    sfp_hd_sdi_hack.poll(port(2));
    EXPECT_EQ(events("Port 1.4.2 Crc Error"), 1);
    EXPECT_EQ(m->cages[1]->pluggable->crc, 0) << "the latch cleared";
    EXPECT_EQ(testlog::count("Could not"), 0);
}

TEST_F(Fjw10gModule, ALinkLatchedWhileUpBeforeAndAfterIsOneBounce)
{
    start("", kit_sfp(2));
    poll_system();
    // The link has to be up and settled before the latch is set, or its first coming up would be
    // counted as a change.
    poll_system();
    int32_t link = 0;
    ASSERT_EQ(ops(2)->getLink(port(2), &link), 0);
    ASSERT_EQ(link, PORT_LINK_UP);
    cookie = ringtest::current();
    m->latch_link(2);
    // The link is up at both polls and only the latch tells that it dropped between them. The
    // driver reports the bounce once and clears the latch, otherwise the next poll would report it
    // again.
    poll_system();
    EXPECT_EQ(m->regs[9], 0) << "written 1 to clear";
    EXPECT_EQ(events("Link Down"), 1);
    EXPECT_EQ(events("Link Changed"), 1);
    poll_system();
    EXPECT_EQ(events("Link Down"), 1);
    EXPECT_EQ(events("Link Changed"), 1);
}

TEST_F(Fjw10gModule, TheLedsFollowTheirPorts)
{
    start("", kit_sfp(2));
    poll_system();
    int32_t c = 0;
    const struct {
        int led;
        int32_t colour;
        const char *name;
    } cases[] = {
        {1, 2, "PWR/NMS"}, {5, 2, "SP"}, {7, 1, "SP"}, {10, 1, "<unknown LED 10>"}, {0, 1, "<unknown LED 0>"},
    };
    // The LEDs run from 1 to 9. The numbers on either side, 0 and 10, get colour 1 and a text
    // naming the unknown number.
    for (const auto &k : cases) {
        SCOPED_TRACE(k.led);
        slot_ops()->getLedColor(s, k.led, &c);
        EXPECT_EQ(c, k.colour);
        char text[32];
        slot_ops()->getLedDescription(s, k.led, text, sizeof text);
        EXPECT_STREQ(text, k.name);
    }
    slot_ops()->getMaxLed(s, &c);
    EXPECT_EQ(c, 9);
}

TEST_F(Fjw10gModule, TheRevisionTextNamesTheAssemblyAndFirmware)
{
    start();
    char text[64] = "x";
    uint8_t *image = s->eeprom + EEPROM_TLV_START;
    memset(image, 0xFF, 26 + 32);
    // The area was filled with 0xFF, so its length at offset 24 has to be valid before an item can
    // be added.
    put_be16(image + 24, 0x0123);  // the TLV area in use
    ASSERT_GT(eeprom_add_item(image, TLV_TAG_ASSEMBLY, 0, "REV-B", 16), 0);
    // The return value is the length of the text without its end: 5 for "REV-B" and 18 for ",
    // Firmware: 0x0009".
    EXPECT_EQ(slot_ops()->getHardwareRevision(s, text, sizeof text), 23);
    EXPECT_STREQ(text, "REV-B, Firmware: 0x0009");
    TearDown();

    start_module(FJW_SLOT, 661, "vx520_fjw10g", "", R"(, "revision": 255)");
    EXPECT_EQ(slot_ops()->getHardwareRevision(s, text, sizeof text), 0);
    EXPECT_STREQ(text, "");
}

TEST_F(Fjw10gModule, SlotGettersAnswerByModeAndKind)
{
    start(R"(, "dip49": 66)");
    const struct {
        int get_op;
        int rc;
        int32_t value;
    } redundancy[] = {{GET_OP_DEFAULT, -100, 1}, {GET_OP_ADMIN, -94, 1}, {GET_OP_OPER, 0, 3}, {4, 0, 1}};
    // 66 is 0x42, redundant mode, and only the oper kind shows it as 3. The other kinds write 1,
    // the refused ones included.
    for (const auto &k : redundancy) {
        SCOPED_TRACE(k.get_op);
        int32_t v = -1;
        EXPECT_EQ(slot_ops()->getRedundancy(s, &v, k.get_op), k.rc);
        EXPECT_EQ(v, k.value);
    }
    int32_t v = -1;
    EXPECT_EQ(ops(1)->getSpeed(port(1), &v, GET_OP_DEFAULT), -100);
    EXPECT_EQ(ops(1)->getSpeed(port(1), &v, GET_OP_OPER), -94);
    EXPECT_EQ(ops(1)->getSpeed(port(1), &v, 4), 0);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(slot_ops()->getReset(s, &v, GET_OP_OPER), 0);
    EXPECT_EQ(v, 2);
    // Starting from "x" shows that the driver empties the text, and does not merely leave it
    // alone, when the mode has no port descriptions.
    char text[32] = "x";
    slot_ops()->getPortDescription(s, 1, text, sizeof text);
    EXPECT_STREQ(text, "") << "only in multicast mode";
    __setReg(s->pout, 49, 0x40);
    slot_ops()->getPortDescription(s, 1, text, sizeof text);
    EXPECT_STREQ(text, "INPUT/OUTPUT");
    slot_ops()->getPortDescription(s, 3, text, sizeof text);
    EXPECT_STREQ(text, "OUTPUT");
}

}  // namespace
