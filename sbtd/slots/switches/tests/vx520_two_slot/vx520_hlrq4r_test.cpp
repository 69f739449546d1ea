// The Gigabit Ethernet multiplexer module's drivers in process against its
// model: the module in slot 4 of the kit's sbt chassis, its virtual slot in
// slot 3.
#include "libhearth/byteorder.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/poller.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"
#include "simhw/modules/vx520_hlrq4r.h"
#include "sbtd/csl/tests/events/ring_helpers.h"
#include "sbtd/ports/sfp_hacks.h"
#include "sbtd/slots/tests/module_kit.h"
#include "kit_fixture.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Each test plugs a simulated module into the kit's chassis, calls the driver's port, slot or
// element operations, and compares their answers with the registers, counters and SFPs held by the
// model. A committed setting lands in the driver's register image first and reaches the model at
// generic_reg_flush; generic_reg_read or poll_system brings the model's state back. Counters take
// a longer path: golden fills the model's pages, a poll copies them into the memory bank that both
// slots share, and getStats builds its answer from there. The fixture must run start before ops,
// ports or v are used, because start is what creates them.
constexpr int32_t MX_SLOT = 4, MX_VIRTUAL = 3;
constexpr uint32_t MX_R_SPM = 5, MX_R_SELECT = 94, MX_R_PE_SFP = 194;
// The switch values the operations take and give. A getter that has nothing to report leaves 1
// with a -94 result, and trunk select refuses 4 with -95.
constexpr int32_t MX_OFF = 2, MX_ON = 3;
// Bytes of counter memory per access port. Ports 3 to 6 have a block each, so the bank is 4 * 159
// = 636 bytes, the nregs the first test expects.
constexpr int MX_BLOCK = 159;

// An SFP in port `port` (1-6): A0h starts 03 04 07 port, no diagnostics;
// A2h starts A2 port, its bytes 128 on 80 + port; the sums hold.
std::string mx_sfp(int port)
{
    char head[16];
    snprintf(head, sizeof head, "03 04 07 %02X", port);
    std::string a0 = head;
    char sum[4];
    // Port 4 gives 3 + 4 + 7 + 4 = 18, so " 12" goes into byte 63. The sum must follow any change
    // to the head, as the remaining bytes it covers are zero.
    snprintf(sum, sizeof sum, " %02X", (0x03 + 0x04 + 0x07 + port) & 0xFF);  // the base area's sum
    // The head has already supplied bytes 0 to 3. The zeros from 64 on keep the extended area's
    // sum at 0 as well, and leave byte 92 saying that there are no diagnostics.
    for (int i = 4; i < 96; i++)
        a0 += i == 63 ? sum : " 00";
    char a2[16];
    snprintf(a2, sizeof a2, "A2 %02X", port);
    std::string a2s = a2;
    for (int i = 2; i < 128; i++)
        a2s += " 00";
    char upper[8];
    // The user bytes differ from port to port, so a read that reaches the wrong SFP shows: port 4
    // answers 84, port 5 would answer 85.
    snprintf(upper, sizeof upper, " %02X", 0x80 + port);
    for (int i = 128; i < 136; i++)
        a2s += upper;
    return R"({"port": )" + std::to_string(port) + R"(, "a0": ")" + a0 + R"(", "a2": ")" + a2s + R"("})";
}

// Starts with a comma because the text is appended to members already present in the slot's JSON
// object.
std::string mx_all_sfps(void)
{
    std::string s = R"(, "pluggables": [)";
    for (int p = 1; p <= 6; p++)
        s += (p > 1 ? ", " : "") + mx_sfp(p);
    return s + "]";
}

// The layout that getStats fills: a validity mask, then 64 counters, where bit n of the mask
// vouches for counter[n]. stats copies 8 + 64 * 8 = 520 bytes into it, so PORT_STATS_SIZE must not
// be smaller.
struct mx_stats {
    uint64_t valid;
    uint64_t counter[64];
};

class Hlrq4r : public ModuleKitTest<sim_hlrq4r_block, sim_hlrq4r_of> {
protected:
    element *v = nullptr;

    // Plugs the module in and finds the virtual slot that its driver places. By default the six
    // cages hold the SFPs of mx_sfp; a test that passes its own slot_extra gets just the SFPs
    // listed there.
    void start(const std::string &params = "", const std::string &slot_extra = mx_all_sfps())
    {
        start_module(MX_SLOT, 671, "vx520_hlrq4r", params, slot_extra);
        // A fatal assertion leaves only the function it stands in, so a failed start_module would
        // otherwise run on into the lookup.
        if (HasFatalFailure())
            return;
        v = slot_at(MX_VIRTUAL);
        ASSERT_NE(v, nullptr);
    }

    // Only for access ports 3 to 6: port 3 starts at offset 0 and port 5 at 318, while a trunk
    // number would point before the bank.
    uint8_t *block(int32_t p) { return s->pmem->bank + MX_BLOCK * (p - 3); }

    // Fetches the statistics into a byte buffer and copies them into the struct. The copy is made
    // whatever the result, so st has meaning only when 0 comes back.
    int stats(int32_t p, mx_stats *st)
    {
        uint8_t buf[PORT_STATS_SIZE];
        int rc = ops(p)->getStats(port(p), buf);
        memcpy(st, buf, sizeof *st);
        return rc;
    }

    // The golden counters of one access port's page.
    void golden(uint32_t p)
    {
        // Two groups of five words, the second starting at word 32. Word 4 of a group is the low
        // part of a 40-bit counter whose top byte follows it: byte 20 for the first group, and 128
        // + 20 = 148 for the second. The first group therefore counts 0x0200000010.
        const uint32_t a[] = {1000, 10, 3, 4, 0x10};
        const uint32_t b[] = {500, 20, 5, 6, 0x20};
        for (int i = 0; i < 5; i++) {
            m->set_word(p, i, a[i]);
            m->set_word(p, 32 + i, b[i]);
        }
        m->set_byte(p, 20, 2);
        m->set_byte(p, 148, 1);
    }
};

// Plugging in one module must yield two slots with their own types and numbers but one counter
// memory. The virtual slot has no ports here; the six belong to the module's own slot.
TEST_F(Hlrq4r, PlugInPlacesTheVirtualSlotAndTheRecords)
{
    start();
    EXPECT_EQ(element_idc(v), 100671);
    EXPECT_EQ(to_slot(v)->module_type, 672);
    EXPECT_EQ(to_slot(v)->module_slot, 1);
    EXPECT_EQ(to_slot(s)->module_type, 671);
    EXPECT_EQ(to_slot(s)->module_slot, 2);
    EXPECT_EQ(v->nmaxchildren, 0);
    ASSERT_EQ(s->nmaxchildren, 6);
    ASSERT_NE(s->pmem, nullptr);
    EXPECT_EQ(s->pmem->nregs, 636);
    EXPECT_EQ(v->pmem, s->pmem);
    EXPECT_EQ(s->pin, nullptr);
    EXPECT_TRUE(s->flags & ELEM_KEEPS_CONFIG);
    EXPECT_EQ(to_slot(s)->operation_type, 15);
    for (int32_t n = 1; n <= 6; n++) {
        SCOPED_TRACE(n);
        char text[32] = {};
        slot_ops()->getPortDescription(s, n, text, sizeof text);
        EXPECT_STREQ(text, n <= 2 ? "Trunk" : "Access");
    }
    ASSERT_EQ(vx520_hlrq4r_driver.dip_count, 16);
    EXPECT_STREQ(vx520_hlrq4r_driver.dip_rows[0].description, "SW1_1: LIN");
    EXPECT_STREQ(vx520_hlrq4r_driver.dip_rows[1].off_text, "Unmanaged");
    EXPECT_STREQ(vx520_hlrq4r_driver.dip_rows[14].description, "SW2_7: Reserved");
    EXPECT_STREQ(vx520_hlrq4r_driver.dip_rows[15].on_text, "On (Required)");
    char text[64] = {};
    slot_ops()->getSlotDescr(s, text, sizeof text);
    EXPECT_STREQ(text, "Actual");
    to_slot(v)->slot_ops->getSlotDescr(v, text, sizeof text);
    EXPECT_STREQ(text, "Virtual");
    slot_ops()->getHardwareRevision(s, text, sizeof text);
    // Only the tail of the revision is compared, so the text before the firmware number is free to
    // change.
    EXPECT_NE(strstr(text, ", Firmware: 0x15"), nullptr) << text;

    // LEDs: RNM, PWR/NMS, then SP and DD of each port.
    const char *names[] = {"RNM", "PWR/NMS", "SP", "DD", "SP", "DD", "SP", "DD", "SP", "DD", "SP", "DD",
                           "SP",  "DD",      "<unknown LED 15>"};
    // The colours assume the default SFPs: SP shows 2 for a cage with signal, DD stays 1 because
    // those SFPs have no diagnostics.
    const int32_t colours[] = {1, 2, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 1};
    // Two module LEDs and two for each of six ports make 14. LED 15 is one past the end and must
    // still give a name and a colour.
    for (int led = 1; led <= 15; led++) {
        SCOPED_TRACE(led);
        slot_ops()->getLedDescription(s, led, text, sizeof text);
        EXPECT_STREQ(text, names[led - 1]);
        int32_t colour = 0;
        slot_ops()->getLedColor(s, led, &colour);
        EXPECT_EQ(colour, colours[led - 1]);
    }

    // Removing the module must take its virtual slot along. The check asks slot_at again because v
    // still holds the old pointer.
    plugout_element(s, 0);
    EXPECT_EQ(slot_at(MX_VIRTUAL), nullptr);
}

// Was: every plug-in logged "failed sbt_reg_flush_ll" for the virtual slot,
// whose set-up flushed the module's register image through the 16-bit
// backplane protocol to its own slot's address, where no module answers.
TEST_F(Hlrq4r, TheVirtualSlotWritesThroughTheModule)
{
    start();
    // start's own assertions end start but not the test, and v is dereferenced below.
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(testlog::count("failed sbt_reg_flush_ll"), 0);
    EXPECT_EQ(v->opslo, s->opslo);
}

TEST_F(Hlrq4r, EachPortShowsItsOwnSfpPages)
{
    start();
    // The A0h selector is 128 plus twice the SFP number, and A2h is one above it. Access ports 3
    // to 6 are SFPs 0 to 3 and the trunks are 4 and 5, so port 5, SFP 2, uses 132 and 133.
    const uint32_t a0[] = {136, 138, 128, 130, 132, 134};
    for (int32_t p = 1; p <= 6; p++) {
        SCOPED_TRACE(p);
        uint8_t buf[4] = {};
        ASSERT_EQ(ops(p)->getPluggablesData(port(p), 0, 0, buf, 4), 4);
        // The selector stays in the register after the read, which lets the test see which page
        // the driver aimed at. The byte compared next proves that the data came from there too.
        EXPECT_EQ(m->regs[MX_R_SPM], a0[p - 1]);
        EXPECT_EQ(buf[3], p);
        ASSERT_EQ(ops(p)->getPluggablesData(port(p), 3, 0, buf, 2), 2);
        EXPECT_EQ(m->regs[MX_R_SPM], a0[p - 1] + 1);
        EXPECT_EQ(buf[1], p);
        // Kinds above 7 read as kind 0; 4 and 5 (once a stop) answer nothing.
        ASSERT_EQ(ops(p)->getPluggablesData(port(p), 9, 0, buf, 4), 4);
        EXPECT_EQ(buf[3], p);
        EXPECT_EQ(ops(p)->getPluggablesData(port(p), 4, 0, buf, 4), 0);
        EXPECT_EQ(ops(p)->getPluggablesData(port(p), 5, 0, buf, 4), 0);
    }
}

TEST_F(Hlrq4r, TheUserPageGoesThroughTheProxyEngine)
{
    start();
    uint8_t page = 0;
    // Kind 6 writes the A2h page select (byte 127), kind 7 reads from 128.
    ASSERT_EQ(ops(4)->getPluggablesData(port(4), 6, 0, &page, 1), 1);
    // Bits 1 to 3 of the register hold the SFP number the engine is aimed at.
    EXPECT_EQ((m->regs[MX_R_PE_SFP] >> 1) & 7, 1) << "port 4 is SFP 1";
    // The window's selector is untouched, so the access did not go through the window.
    EXPECT_EQ(m->regs[MX_R_SPM], 0);
    uint8_t user[4] = {};
    ASSERT_EQ(ops(4)->getPluggablesData(port(4), 7, 0, user, 4), 4);
    EXPECT_EQ(user[0], 0x84);
    EXPECT_EQ(user[3], 0x84);
    // One command at least for the page select and one for the read.
    EXPECT_GE(m->pe_commands, 2u);

    // With the engine failing, the read must answer 0 bytes, log the port, and still clear the
    // open bit in register 0.
    m->pe_fail = true;
    testlog::clear();
    EXPECT_EQ(ops(4)->getPluggablesData(port(4), 7, 0, user, 4), 0);
    EXPECT_TRUE(testlog::contains("vx520_hlrq4r_port_access_proxy_data: " + std::string(port(4)->loc.text) +
                                  ": PEM read failed"));
    EXPECT_EQ(m->regs[0] & 1, 0) << "the path is closed after a failure";
}

// The quirk hooks name the SFP's devices on the port's path: the latch and
// the CPLD version are read through the window, the latch cleared through
// the proxy engine aimed at the port's SFP.
TEST_F(Hlrq4r, AnHdSdiSfpsLatchIsReadThroughTheWindowAndClearedThroughTheEngine)
{
    // This list replaces the default one, so port 4 is the only cage filled. The cages count from
    // 0, which makes it cages[3].
    start("", R"(, "pluggables": [{"port": 4, "model": {"name": "sfp", "quirk": 3, "crc": 128}}])");
    m->cages[3]->pluggable->a2[128] = 0x1A;
    // Marks the time so that messages raised during plug-in are not counted as traps below.
    double from = ringtest::current();
    testlog::clear();
    EXPECT_EQ(sfp_hd_sdi_hack.identify(port(4)), 0);
    char rev[16] = "";
    sfp_hd_sdi_hack.revision(port(4), rev, sizeof rev);
    EXPECT_STREQ(rev, ", CPLD v1a");
    m->cages[3]->pluggable->crc = 0x80;  // latched again after the plug-in's poll cleared it
    sfp_hd_sdi_hack.poll(port(4));
    int traps = 0;
    for (const std::string &msg : ringtest::messages_after(from))
        traps += msg.find("Port 1.4.4 Crc Error") != std::string::npos;
    EXPECT_EQ(traps, 1);
    EXPECT_EQ(m->cages[3]->pluggable->crc, 0) << "the latch cleared";
    EXPECT_EQ((m->regs[MX_R_PE_SFP] >> 1) & 7, 1) << "port 4 is SFP 1";
    EXPECT_EQ(testlog::count("Could not"), 0);
}

TEST_F(Hlrq4r, SetPluggablesDataTakesPageTwoInsideThePage)
{
    start();
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::string at = port(5)->loc.text;
    // The limit is offset + length <= 256: 250 + 6 just fits, 250 + 7 does not. A zero length is
    // no error and simply answers 0.
    struct {
        const char *name;
        int page, offset, length;
        int result;
        std::string logged;
    } cases[] = {
        {"the last six bytes", 2, 250, 6, 6, ""},
        {"one byte too many", 2, 250, 7, 0, at + " bad offset+len 250+7"},
        {"another page", 1, 0, 4, 0, at + " only supports page 2"},
        {"an offset past the page", 2, 256, 1, 0, at + " bad offset 256"},
        {"a negative offset", 2, -1, 1, 0, at + " bad offset -1"},
        {"nothing", 2, 0, 0, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, or a message from an earlier one could satisfy the check.
        testlog::clear();
        EXPECT_EQ(ops(5)->setPluggablesData(port(5), c.page, c.offset, data, c.length), c.result);
        // An empty logged skips the check; it does not demand a silent log.
        EXPECT_TRUE(c.logged.empty() || testlog::contains(c.logged)) << c.logged;
    }
    // Port 5 is SFP 2: the bytes land in its A2h page's user bytes.
    EXPECT_EQ((m->regs[MX_R_PE_SFP] >> 1) & 7, 2);
    ASSERT_EQ(ops(5)->setPluggablesData(port(5), 2, 130, data, 6), 6);
    uint8_t back[6] = {};
    // Reads the model directly, past the driver. 0x51 is the seven-bit form of address A2h.
    ASSERT_EQ(m->cages[4]->pluggable->read(0x51, 130, 6, back), 6);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 6), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
}

TEST_F(Hlrq4r, TrunkSelectWritesOneOrFive)
{
    start();
    // The two trunks share one selection, 1 for trunk 1 and 5 for trunk 2, so turning one off
    // selects the other. The cases alternate 5, 1, 5, 1, so a write that got lost would leave the
    // previous value and fail.
    struct {
        int32_t port, value;
        uint8_t written;
    } cases[] = {{2, MX_ON, 5}, {2, MX_OFF, 1}, {1, MX_OFF, 5}, {1, MX_ON, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.port) + "=" + std::to_string(c.value));
        ASSERT_EQ(ops(c.port)->setSelectLink(port(c.port), c.value, SET_OP_COMMIT), 0);
        generic_reg_flush(s);
        EXPECT_EQ(m->regs[MX_R_SELECT] & 7, c.written);
    }
    EXPECT_EQ(ops(3)->setSelectLink(port(3), MX_ON, SET_OP_COMMIT), -95) << "an access port";
    EXPECT_EQ(ops(1)->setSelectLink(port(1), 4, SET_OP_COMMIT), -95);
    EXPECT_EQ(ops(1)->setSelectLink(port(1), MX_ON, SET_OP_CHECK), 0);

    ASSERT_EQ(ops(2)->setSelectLink(port(2), MX_ON, SET_OP_COMMIT), 0);
    generic_reg_flush(s);
    // The operational answer follows what the module reports, so the image has to be read back
    // after the flush.
    generic_reg_read(s);
    EXPECT_EQ(get(ops(2)->getSelectLink, 2, GET_OP_OPER), MX_ON);
    EXPECT_EQ(get(ops(1)->getSelectLink, 1, GET_OP_OPER), MX_OFF);
    EXPECT_EQ(get(ops(2)->getSelectLink, 2, GET_OP_ADMIN), MX_ON);
    EXPECT_EQ(get(ops(1)->getSelectLink, 1, GET_OP_ADMIN), MX_OFF);
    int32_t value = 0;
    // An access port has no trunk select: the getter fails, yet still overwrites value, here from
    // 0 to 1.
    EXPECT_EQ(ops(3)->getSelectLink(port(3), &value, GET_OP_JUMPER), -94);
    EXPECT_EQ(value, 1);

    // Without signal a trunk is not the selected one.
    m->cages[1]->pluggable = nullptr;
    generic_reg_read(s);
    EXPECT_EQ(get(ops(2)->getSelectLink, 2, GET_OP_OPER), MX_OFF);
}

TEST_F(Hlrq4r, LoopbackIsRefusedWhileLinIsOn)
{
    start();
    // Not flushed before the checks below: the refusal rests on the committed setting, not on the
    // module having taken it.
    ASSERT_EQ(ops(3)->setLIN(port(3), MX_ON, SET_OP_COMMIT), 0);
    EXPECT_EQ(ops(3)->setLoopback(port(3), MX_ON, SET_OP_CHECK), -96);
    EXPECT_EQ(module_msg_of(port(3)), "") << "no text from the poller";
    // The refusal leaves its text only for a caller outside the poller, so the test thread poses
    // as one for a single call and then turns back.
    mark_poller_thread(false);
    EXPECT_EQ(ops(3)->setLoopback(port(3), MX_ON, SET_OP_CHECK), -96);
    mark_poller_thread(true);
    EXPECT_EQ(module_msg_of(port(3)), "Loopback not allowed if LIN is enabled\n");
    EXPECT_EQ(ops(4)->setLoopback(port(4), MX_ON, SET_OP_CHECK), 0) << "port 4 has LIN off";

    // LIN on takes a loopback off first.
    ASSERT_EQ(ops(4)->setLoopback(port(4), MX_ON, SET_OP_COMMIT), 0);
    ASSERT_EQ(ops(4)->setLIN(port(4), MX_ON, SET_OP_COMMIT), 0);
    generic_reg_flush(s);
    EXPECT_EQ(get(ops(4)->getLoopback, 4, GET_OP_ADMIN), MX_OFF);
    EXPECT_EQ(get(ops(4)->getLIN, 4, GET_OP_ADMIN), MX_ON);
    // Bit 7 is LIN and bit 2 the loopback. The mask covers both, so the check also fails if the
    // loopback were left on.
    EXPECT_EQ(m->regs[25] & 0x84, 0x80) << "port 4's status register: LIN on, loopback off";
    int32_t value = 0;
    EXPECT_EQ(ops(1)->getLIN(port(1), &value, GET_OP_JUMPER), -94);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(ops(1)->setLIN(port(1), MX_ON, SET_OP_CHECK), -95);
}

TEST_F(Hlrq4r, AnUnmanagedModuleAnswersItsSwitches)
{
    start(R"(, "managed": 0, "loopback": 1)");
    // An unmanaged module follows its DIP switches, and the getters report these as the settings.
    // Every setter tried below refuses with -95, even for a mere check.
    EXPECT_EQ(get(ops(3)->getLIN, 3, GET_OP_ADMIN), MX_OFF) << "the loopback switch keeps LIN off";
    EXPECT_EQ(get(ops(3)->getLoopback, 3, GET_OP_ADMIN), MX_ON);
    EXPECT_EQ(ops(3)->setLoopback(port(3), MX_ON, SET_OP_CHECK), -95);
    EXPECT_EQ(ops(3)->setLIN(port(3), MX_ON, SET_OP_CHECK), -95);
    EXPECT_EQ(ops(1)->setSelectLink(port(1), MX_ON, SET_OP_CHECK), -95);
    EXPECT_EQ(ops(3)->setCountersState(port(3), 3, SET_OP_CHECK), -95);
    mx_stats st;
    // Here the module's mode gives -95; a managed module answers -94 for a port that has no
    // counters to show.
    EXPECT_EQ(stats(3, &st), -95);
}

TEST_F(Hlrq4r, StatisticsComeFromTheCounterPages)
{
    start();
    golden(3);
    // getStats does not see the model's new counts until a poll has copied the pages into the
    // bank.
    poll_system();
    mx_stats st;
    ASSERT_EQ(stats(3, &st), 0);
    // The validity mask as its bytes read on the target, most significant first.
    uint8_t mask[8];
    put_be64(mask, st.valid);
    // Read from the top, AE sets bits 63, 61, 59, 58 and 57, 02 sets bit 49, A0 sets 31 and 29,
    // and 05 sets 2 and 0: the ten counters compared below.
    EXPECT_EQ(std::vector<uint8_t>(mask, mask + 8), (std::vector<uint8_t>{0xAE, 0x02, 0, 0, 0xA0, 0, 0, 0x05}));
    EXPECT_EQ(st.counter[31], 1000u);
    EXPECT_EQ(st.counter[29], 0x0000000200000010u);
    // Derived, not read: word 0 less word 1, 1000 - 10. Counter 61 comes from the second group the
    // same way, 500 - 20.
    EXPECT_EQ(st.counter[63], 990u);
    EXPECT_EQ(st.counter[57], 3u);
    EXPECT_EQ(st.counter[49], 4u);
    EXPECT_EQ(st.counter[2], 500u);
    EXPECT_EQ(st.counter[0], 0x0000000100000020u);
    EXPECT_EQ(st.counter[61], 480u);
    EXPECT_EQ(st.counter[59], 5u);
    EXPECT_EQ(st.counter[58], 6u);

    // Byte 20 going from FF to 02 is one wrap of the 40-bit counter.
    m->set_byte(3, 20, 0xFF);
    poll_system();
    ASSERT_EQ(stats(3, &st), 0);
    // The number of wraps counted so far, taken from the answer rather than assumed. The step from
    // 02 up to FF adds none. With w = 0 the high part reads 255 here and 256 + 2 = 258 after the
    // wrap.
    uint64_t w = (st.counter[29] >> 32) / 256;
    EXPECT_EQ(st.counter[29] >> 32, w * 256 + 255);
    m->set_byte(3, 20, 0x02);
    poll_system();
    ASSERT_EQ(stats(3, &st), 0);
    EXPECT_EQ(st.counter[29] >> 32, (w + 1) * 256 + 2);

    // More sent than the whole: the difference is 0, not a wrap.
    m->set_word(3, 1, 2000);
    poll_system();
    ASSERT_EQ(stats(3, &st), 0);
    EXPECT_EQ(st.counter[63], 0u);

    EXPECT_EQ(stats(1, &st), -94) << "a trunk port";
    // The loss of signal on port 4 shows in the driver only after the poll.
    m->cages[3]->pluggable = nullptr;  // port 4: no signal
    poll_system();
    EXPECT_EQ(stats(4, &st), -94);
}

TEST_F(Hlrq4r, CountersResetAndAFailedPageKeepsTheLastValues)
{
    start();
    golden(5);
    golden(6);
    poll_system();
    EXPECT_EQ(get_be32(block(5)), 1000u);
    EXPECT_EQ(get_be32(block(6)), 1000u);

    // A short page stops the round: port 6's block keeps what it had.
    m->set_word(5, 0, 7);
    m->set_word(6, 0, 8);
    testlog::clear();
    sim_short(TARGET_BACKPLANE, 0x59, 10, 3);
    poll_system();
    EXPECT_TRUE(testlog::contains("hlrq4r_user_counters: " + std::string(s->loc.text) + ": PEM read failed"));
    EXPECT_EQ(get_be32(block(5)), 1000u);
    EXPECT_EQ(get_be32(block(6)), 1000u);
    // The fault has to go before the next poll can complete its round.
    sim_faults_clear(TARGET_BACKPLANE, 0x59);
    poll_system();
    EXPECT_EQ(get_be32(block(6)), 8u);

    // A port's reset: its bit and its block.
    EXPECT_EQ(ops(5)->setCountersState(port(5), 2, SET_OP_COMMIT), -95);
    EXPECT_EQ(ops(1)->setCountersState(port(1), 3, SET_OP_COMMIT), -95);
    ASSERT_EQ(ops(5)->setCountersState(port(5), 3, SET_OP_COMMIT), 0);
    // The driver's block is zeroed at the commit, while the module's own counters are reset only
    // when the flush delivers the bit. Port 6 keeps its 8, so the reset stays within one block.
    EXPECT_EQ(get_be32(block(5)), 0u);
    EXPECT_EQ(get_be32(block(6)), 8u);
    generic_reg_flush(s);
    EXPECT_EQ(m->counter_resets[4], 1u);

    // The slot's reset: every port's bit, then every block.
    int32_t state = 0;
    slot_ops()->getCountersState(s, &state, GET_OP_OPER);
    EXPECT_EQ(state, 2);
    EXPECT_EQ(slot_ops()->setCountersState(s, 2, SET_OP_COMMIT), -95);
    ASSERT_EQ(slot_ops()->setCountersState(s, 3, SET_OP_COMMIT), 0);
    for (int32_t p = 3; p <= 6; p++)
        EXPECT_EQ(get_be32(block(p)), 0u);
    generic_reg_flush(s);
    // Port 6 was never reset by itself, so its single reset comes from the slot's command.
    EXPECT_EQ(m->counter_resets[5], 1u);
}

// The trunks form one group, and each access port tested matches only itself. The speed checks
// show that a trunk's failure depends on the question: -100 for the default, -94 for the
// operational value.
TEST_F(Hlrq4r, TrunkPortsShareOneLoopbackGroup)
{
    start();
    const ElementOps *eo = s->ops;
    EXPECT_TRUE(eo->kid_same_group(s, 277, port(1), port(2)));
    EXPECT_TRUE(eo->kid_same_group(s, 277, port(3), port(3)));
    EXPECT_FALSE(eo->kid_same_group(s, 277, port(1), port(3)));
    EXPECT_FALSE(eo->kid_same_group(s, 277, port(3), port(4)));
    EXPECT_EQ(get(ops(3)->getSpeed, 3, GET_OP_OPER), 4);
    int32_t value = 0;
    EXPECT_EQ(ops(1)->getSpeed(port(1), &value, GET_OP_DEFAULT), -100);
    EXPECT_EQ(ops(1)->getSpeed(port(1), &value, GET_OP_OPER), -94);
}

}  // namespace
