// The Fast Ethernet switch module's drivers in process against its model:
// the module in slot 4 of the kit's sbt chassis, its virtual slot in slot 3.
#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/poller.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"
#include "simhw/modules/vx520_sw8fx.h"
#include "sbtd/csl/tests/events/ring_helpers.h"
#include "sbtd/ports/sfp_hacks.h"
#include "sbtd/slots/tests/module_kit.h"
#include "kit_fixture.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// These tests plug a simulated module into the chassis and drive its eight front-panel ports
// through two slots, four ports on the real one and four on the virtual one. Both slots work on
// one register image, so a setting committed through either must survive work done through the
// other, and much of the checking compares that image with the model's registers. Committed
// settings reach the model at generic_reg_flush or in the next poll_system pass, while SFP pages
// are read at once through a selector register. start must come first in a test, as it places the
// virtual slot that vport depends on.
constexpr int32_t SW_SLOT = 4, SW_VIRTUAL = 3;
constexpr uint32_t R_SPM = 5, R_ENABLE = 72, R_AGING = 110, R_SETUP = 115, R_CONTROL = 238, R_APPLY = 239,
                   R_ACTIVE = 0;
// The values used by the on/off settings here; aging refuses 1 and 4 with -98.
constexpr int32_t OFF = 2, ON = 3;

// An SFP in front-panel port `port` whose pages tell it apart: A0h starts
// 03 04 07 port, A2h starts A2 port.  Byte 92 clear: no diagnostics.
std::string sw_sfp(int port)
{
    char a0[16], a2[16];
    snprintf(a0, sizeof a0, "03 04 07 %02X", port);
    snprintf(a2, sizeof a2, "A2 %02X", port);
    std::string zeros;
    char sum[4];
    // Port 5 gives 3 + 4 + 7 + 5 = 19, hence " 13" in byte 63. Only the first four bytes are not
    // zero, so they alone make the sum.
    snprintf(sum, sizeof sum, " %02X", (0x03 + 0x04 + 0x07 + port) & 0xFF);  // the base area's sum
    for (int i = 4; i < 96; i++)
        zeros += i == 63 ? sum : " 00";
    return R"({"port": )" + std::to_string(port) + R"(, "a0": ")" + a0 + zeros + R"(", "a2": ")" + a2 + R"("})";
}

// The leading comma joins the list to the members already in the slot's JSON object. Ports are
// front-panel numbers, so 1 to 4 fill the virtual slot's cages and 5 to 8 the module's own.
std::string sw_all_sfps(void)
{
    std::string s = R"(, "pluggables": [)";
    for (int p = 1; p <= 8; p++)
        s += (p > 1 ? ", " : "") + sw_sfp(p);
    return s + "]";
}

class Sw8fx : public ModuleKitTest<sim_sw8fx_block, sim_sw8fx_of> {
protected:
    element *v = nullptr;  // the virtual slot

    // Plugs the module in and looks up the virtual slot its driver has placed. The early return
    // keeps a failed plug-in from running on into the lookup, since a fatal assertion ends only
    // the function it is in.
    void start(const std::string &params = "", const std::string &slot_extra = sw_all_sfps())
    {
        start_module(SW_SLOT, 663, "vx520_sw8fx", params, slot_extra);
        if (HasFatalFailure())
            return;
        v = slot_at(SW_VIRTUAL);
        ASSERT_NE(v, nullptr);
    }

    // n counts from 1 to 4, as port(n) does for the module's own slot.
    element *vport(int32_t n) { return v->children_map[n]; }

    // Goes through the port's own operations, so it serves ports of either slot. Returns the
    // number of bytes read, 0 when the read is refused or fails.
    int read_page(element *p, int kind, uint8_t *buf, int len = 4)
    {
        return to_port(p)->port_ops->getPluggablesData(p, kind, 0, buf, len);
    }
};

TEST_F(Sw8fx, PlugInPlacesTheVirtualSlotAndPlugOutRemovesIt)
{
    start();
    EXPECT_EQ(element_idc(v), 100663);
    EXPECT_EQ(to_slot(v)->module_type, 664);
    EXPECT_EQ(to_slot(v)->module_slot, 1);
    EXPECT_EQ(to_slot(s)->module_type, 663);
    EXPECT_EQ(to_slot(s)->module_slot, 2);
    EXPECT_EQ(to_slot(v)->portmap_variant, 1) << "part 1 of the interlocks";
    EXPECT_EQ(to_slot(s)->portmap_variant, 2);
    EXPECT_EQ(s->pin, nullptr);
    EXPECT_TRUE(s->flags & ELEM_KEEPS_CONFIG);
    EXPECT_TRUE(v->flags & ELEM_KEEPS_CONFIG);
    // Comparing the pointers, not the contents, matters: with two images, a flush from one slot
    // could put back old bits over the other slot's change.
    EXPECT_EQ(v->pout, s->pout) << "the virtual slot shows the module's registers";
    EXPECT_EQ(v->opslo, &asbt_opslo);
    ASSERT_EQ(s->nmaxchildren, 4);
    ASSERT_EQ(v->nmaxchildren, 4);
    // Port numbers start again in each slot: port 1 is front-panel port 5 on the module's slot and
    // front-panel port 1 on the virtual slot.
    const char *own[] = {"Port 5", "Port 6", "Port 7", "Port 8"};
    const char *left[] = {"Port 1", "Port 2", "Port 3", "Port 4"};
    for (int32_t n = 1; n <= 4; n++) {
        SCOPED_TRACE(n);
        char text[64] = {};
        slot_ops()->getPortDescription(s, n, text, sizeof text);
        EXPECT_STREQ(text, own[n - 1]);
        to_slot(v)->slot_ops->getPortDescription(v, n, text, sizeof text);
        EXPECT_STREQ(text, left[n - 1]);
        EXPECT_EQ(to_port(port(n))->row->code, 125u);
        EXPECT_EQ(to_port(vport(n))->row->code, 125u);
    }
    char descr[32] = {};
    slot_ops()->getSlotDescr(s, descr, sizeof descr);
    EXPECT_STREQ(descr, "Actual");
    to_slot(v)->slot_ops->getSlotDescr(v, descr, sizeof descr);
    EXPECT_STREQ(descr, "Virtual");
    int32_t value = 0;
    slot_ops()->getReset(s, &value, GET_OP_OPER);
    EXPECT_EQ(value, 2);

    // A later pass finds the virtual slot where it was: no second module.
    poll_system();
    EXPECT_EQ(slot_at(SW_VIRTUAL), v);
    EXPECT_TRUE(v->flags & ELEM_PLUGGED_IN);

    // One plug-out must remove both slots, or the virtual one would be left without its module.
    plugout_element(s, 0);
    EXPECT_EQ(slot_at(SW_VIRTUAL), nullptr);
}

TEST_F(Sw8fx, EachPortShowsItsOwnSfpPages)
{
    // The selector is 128 plus twice the SFP number, plus 1 for A2h. Physical ports 1 to 4 are
    // SFPs 6, 4, 2, 0 and virtual ports 7, 5, 3, 1, so physical port 2 gives 128 + 2 * 4 = 136.
    // The numbers fall as the ports rise, which is easy to turn round by mistake.
    start();
    // (slot, port): the A0h and A2h selectors, and the front-panel port.
    struct {
        bool physical;
        int32_t port;
        uint32_t a0, a2;
        uint8_t panel;
    } cases[] = {
        {true, 1, 140, 141, 5},  {true, 2, 136, 137, 6},  {true, 3, 132, 133, 7},  {true, 4, 128, 129, 8},
        {false, 1, 142, 143, 1}, {false, 2, 138, 139, 2}, {false, 3, 134, 135, 3}, {false, 4, 130, 131, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.physical ? "physical " : "virtual ") + std::to_string(c.port));
        element *p = c.physical ? port(c.port) : vport(c.port);
        uint8_t buf[4] = {};
        ASSERT_EQ(read_page(p, 0, buf), 4);
        EXPECT_EQ(m->regs[R_SPM], c.a0);
        // The selector could be right while the data is stale, so the SFP's own mark is compared
        // as well.
        EXPECT_EQ(buf[3], c.panel);
        ASSERT_EQ(read_page(p, 3, buf, 2), 2);
        EXPECT_EQ(m->regs[R_SPM], c.a2);
        EXPECT_EQ(buf[0], 0xA2);
        EXPECT_EQ(buf[1], c.panel);
        EXPECT_EQ(m->regs[R_ACTIVE] & 1, 0) << "the path is closed after the read";
    }
}

TEST_F(Sw8fx, PluggableReadsOutsideThePageOrOfOtherKindsAnswerNothing)
{
    start();
    uint8_t buf[256] = {};
    // Kinds 4 and 5 once stopped the program; the kind comes from the
    // pluggable code, which EEPROM contents steer.
    for (int kind : {4, 5, 6, 7, 99, -1}) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(read_page(port(1), kind, buf), 0);
    }
    // A range past the page is refused whole, not cut short to the bytes that exist.
    EXPECT_EQ(read_page(port(1), 2, buf, 200), 0) << "96 + 200 runs past the page";
    EXPECT_EQ(read_page(port(1), 1, buf, 0), 0);
    EXPECT_EQ(read_page(port(1), 1, buf, 192), 192);

    testlog::clear();
    // Makes a transfer come back short. Nothing clears the fault before the last read of the test,
    // so the failing read must use it up.
    sim_short(TARGET_BACKPLANE, 0x59, 3, 1);
    EXPECT_EQ(read_page(port(2), 0, buf), 0);
    EXPECT_TRUE(testlog::contains("vx520_sw8fx_port_get_pluggables_data: " + std::string(port(2)->loc.text) +
                                  ": PEM read failed"));
    EXPECT_TRUE(testlog::contains(": failed"));
    EXPECT_EQ(m->regs[R_ACTIVE] & 1, 0) << "closed on failure too";
    EXPECT_EQ(read_page(port(2), 0, buf), 4) << "the next read goes through";
}

// The module shows its SFPs read-only: an HD-SDI SFP's CPLD version and
// latch are read through the window, the latch reported once while it
// stays set and never written, nothing said each poll.
TEST_F(Sw8fx, AnHdSdiSfpsLatchIsReadThroughTheWindowAndReportedOnce)
{
    // Front-panel port 5 is port 1 of the module's slot and cages[4] in the model, which counts
    // from 0. No other cage is filled.
    start("", R"(, "pluggables": [{"port": 5, "model": {"name": "sfp", "quirk": 3, "crc": 128}}])");
    m->cages[4]->pluggable->a2[128] = 0x1A;
    double from = ringtest::current();
    testlog::clear();
    EXPECT_EQ(sfp_hd_sdi_hack.identify(port(1)), 0);
    char rev[16] = "";
    sfp_hd_sdi_hack.revision(port(1), rev, sizeof rev);
    EXPECT_STREQ(rev, ", CPLD v1a");
    // Three polls with the latch still set must give a single trap and a single log line, so the
    // driver has to remember that it has reported it.
    for (int i = 0; i < 3; i++)
        sfp_hd_sdi_hack.poll(port(1));
    int traps = 0;
    for (const std::string &msg : ringtest::messages_after(from))
        traps += msg.find("Port 1.4.1 Crc Error") != std::string::npos;
    EXPECT_EQ(traps, 1);
    EXPECT_EQ(m->cages[4]->pluggable->crc, 0x80) << "no way to clear it here";
    EXPECT_EQ(testlog::count("Could not"), 0);
    EXPECT_EQ(testlog::count("its CRC/EDH latch is not cleared"), 1);
}

TEST_F(Sw8fx, AgingIsOneSettingAppliedByTheStrobe)
{
    start(R"(, "aging": 1)");
    int32_t value = 0;
    // The default follows the DIP switch set in start's parameters, not a fixed value.
    EXPECT_EQ(ops(1)->getAging(port(1), &value, GET_OP_DEFAULT), 0);
    EXPECT_EQ(value, ON) << "the default is the DIP switch";
    EXPECT_EQ(ops(1)->setAging(port(1), 4, SET_OP_COMMIT), -98);
    EXPECT_EQ(ops(1)->setAging(port(1), 1, SET_OP_CHECK), -98);
    EXPECT_EQ(ops(1)->setAging(port(1), ON, SET_OP_CHECK), 0);
    // A check validates and changes nothing, and the refused commit before it did not strobe
    // either.
    EXPECT_EQ(m->aging_strobes, 0);
    // Set through port 2, later through the virtual slot's port 1, and read back through port 3:
    // one bit serves them all. The strobe count rises by one for each flushed change.
    ASSERT_EQ(ops(2)->setAging(port(2), ON, SET_OP_COMMIT), 0);
    generic_reg_flush(s);
    EXPECT_EQ(m->regs[R_AGING] & 1, 1);
    EXPECT_EQ(m->aging_strobes, 1);
    EXPECT_EQ(m->regs[R_APPLY], 1) << "the switch took the aging at the strobe";
    ASSERT_EQ(to_port(vport(1))->port_ops->setAging(vport(1), OFF, SET_OP_COMMIT), 0);
    // Flushing the virtual slot sends the shared image, so the module's own slot needs no flush.
    generic_reg_flush(v);
    EXPECT_EQ(m->regs[R_AGING] & 1, 0) << "the virtual slot's ports share the setting";
    EXPECT_EQ(m->aging_strobes, 2);
    EXPECT_EQ(m->regs[R_APPLY], 0);
    EXPECT_EQ(ops(3)->getAging(port(3), &value, GET_OP_ADMIN), 0);
    EXPECT_EQ(value, OFF);
    EXPECT_EQ(get(ops(1)->getSpeed, 1, GET_OP_OPER), 3);
}

// Register 72 holds the transmitter bits of the ports of both slots: a
// port of one slot turned off must stay off when a port of the other slot
// is written after it, in either order, flushed at once or by the pass.
TEST_F(Sw8fx, TransmittersOfBothSlotsShareTheirRegister)
{
    start();
    // The cases cross the order of the slots with the moment of the flush. With flush_each the
    // first port's bit is in the module before the second is set; without it both changes wait in
    // the image for one pass.
    struct {
        const char *name;
        bool virtual_first;
        int32_t first, second;  // ports of the first and the second slot
        bool flush_each;
    } cases[] = {
        {"physical then virtual, flushed each", false, 1, 2, true},
        {"virtual then physical, flushed each", true, 3, 4, true},
        {"physical then virtual, one pass", false, 4, 1, false},
        {"virtual then physical, one pass", true, 2, 3, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        element *one = c.virtual_first ? vport(c.first) : port(c.first);
        element *other = c.virtual_first ? port(c.second) : vport(c.second);
        // Off first, then on again, so each case hands the next a module with its transmitters on.
        for (int32_t want : {2, 3}) {
            SCOPED_TRACE(want == 3 ? "enabled" : "disabled");
            for (element *p : {one, other}) {
                ASSERT_EQ(to_port(p)->port_ops->setEnable(p, want, SET_OP_COMMIT), 0);
                if (c.flush_each)
                    generic_reg_flush(p->parent);
            }
            poll_system();
            for (element *p : {one, other}) {
                SCOPED_TRACE(p->loc.text);
                // SFP numbers: 6, 4, 2, 0 on the physical slot, one more on the virtual.
                bool left = p->parent == v;
                // Physical port 1 is SFP 6, bit 0x40; virtual port 4 is 6 - 6 + 1 = 1, bit 0x02.
                // The two slots' bits alternate through the register, so a write of the whole byte
                // touches both.
                uint32_t sfp_bit = 1u << (6 - 2 * (p->id - 1) + (left ? 1 : 0));
                EXPECT_EQ((m->regs[R_ENABLE] & sfp_bit) != 0, want == 3) << "the module";
                // The image is checked beside the module because a stale bit there would go out
                // with a later flush and undo the setting.
                EXPECT_EQ((getReg(s->pout, R_ENABLE) & sfp_bit) != 0, want == 3) << "the image";
                int32_t value = -1;
                to_port(p)->port_ops->getEnable(p, &value, GET_OP_OPER);
                EXPECT_EQ(value, want);
                to_port(p)->port_ops->getEnable(p, &value, GET_OP_ADMIN);
                EXPECT_EQ(value, want);
            }
        }
    }
}

TEST_F(Sw8fx, AnUnmanagedModuleAnswersItsSwitchesAndRefusesAging)
{
    start(R"(, "managed": 0, "aging": 1, "loopback": 1)");
    // A recognisable value, so that any write by the set-up below would show.
    m->regs[R_CONTROL] = 0x10;
    EXPECT_EQ(ops(1)->setAging(port(1), ON, SET_OP_CHECK), -95);
    int32_t value = 0;
    EXPECT_EQ(ops(1)->getAging(port(1), &value, GET_OP_ADMIN), 0);
    EXPECT_EQ(value, ON);
    EXPECT_EQ(ops(1)->getLoopback(port(1), &value, GET_OP_OPER), 0);
    EXPECT_EQ(value, ON) << "the loopback DIP switch";
    // Set-up still reports success; it just writes nothing. The setup register stays 0, where a
    // managed module ends with 1.
    ASSERT_EQ(s->ops->hardware_setup(s), 0);
    EXPECT_EQ(m->regs[R_CONTROL], 0x10) << "set-up leaves an unmanaged module alone";
    EXPECT_EQ(m->regs[R_SETUP], 0);
}

TEST_F(Sw8fx, HardwareSetUpTurnsTheLoopbackOff)
{
    start();
    // The value goes into both the model and the image, so the two agree when set-up starts from
    // the image.
    m->regs[R_CONTROL] = 0x13;
    __setReg(s->pout, R_CONTROL, 0x13);
    ASSERT_EQ(s->ops->hardware_setup(s), 0);
    // From 0x13 to 0x83 bit 4 is cleared, bit 7 set and the low bits 3 kept, so set-up must change
    // the register in place rather than write a constant. No flush stands before the check: set-up
    // delivers its own writes.
    EXPECT_EQ(m->regs[R_CONTROL], 0x83);
    EXPECT_EQ(m->regs[R_SETUP], 1);
}

TEST_F(Sw8fx, LedsShowPluggablesAndTheModule)
{
    // Only front-panel ports 5 and 1 are filled, port 1 of each slot, which leaves empty cages to
    // compare with.
    start("", R"(, "pluggables": [)" + sw_sfp(5) + "," + sw_sfp(1) + "]");
    poll_system();
    // A null slot in the table stands for the virtual slot. LEDs come in pairs, DD then SP, so LED
    // 2 * n is the SP of port n: LED 4 belongs to the empty port 2.
    struct {
        element *slot;
        int led;
        const char *name;
        int32_t colour;
    } cases[] = {
        {s, 2, "SP", 2},         // port 5: a pluggable with signal
        {s, 4, "SP", 1},         // port 6: empty
        {s, 1, "DD", 1},         // no diagnostics on the kit's SFP
        {s, 9, "PWR/NMS", 2},    {s, 10, "<unknown LED 10>", 1},
        {nullptr, 2, "SP", 2},   // port 1 of the virtual slot
        {nullptr, 9, "<unknown LED 9>", 1},
    };
    for (const auto &c : cases) {
        element *sl = c.slot ? c.slot : v;
        SCOPED_TRACE(std::string(sl->loc.text) + " LED " + std::to_string(c.led));
        const SlotOps *so = to_slot(sl)->slot_ops;
        char text[40] = {};
        so->getLedDescription(sl, c.led, text, sizeof text);
        EXPECT_STREQ(text, c.name);
        int32_t colour = 0;
        so->getLedColor(sl, c.led, &colour);
        EXPECT_EQ(colour, c.colour);
    }
    int32_t count = 0;
    slot_ops()->getMaxLed(s, &count);
    // Four ports with two LEDs each make 8, and PWR/NMS is the ninth on the module's slot. The
    // virtual slot has no such LED, which is why LED 9 is unknown there.
    EXPECT_EQ(count, 9);
    to_slot(v)->slot_ops->getMaxLed(v, &count);
    EXPECT_EQ(count, 8);
}

}  // namespace
