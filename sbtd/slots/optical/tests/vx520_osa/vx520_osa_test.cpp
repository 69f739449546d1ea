// The optical channel monitor module's driver against its model in slot 3:
// binding, NM and USB mode, the channel and threshold traps a scripted
// channel list raises, the no-signal bit with its LED and link, the
// per-channel thresholds, the attenuation, the connections and a plug-in
// the monitor refuses.  Traps are read back from the event ring.
#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/csl/codes.h"
#include "sbtd/csl/tests/events/ring_helpers.h"
#include "sbtd/firmware/firmware-s3an.h"
#include "sbtd/slots/optical/osa.h"
#include "sbtd/slots/tests/module_kit.h"
#include "simhw/modules/vx520_osa.h"
#include "testclock.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Drives a simulated monitor and checks both ends: what the driver records and answers, and what
// reaches the model's registers. Most tests call start(), script a reading with bottom(), let
// poll_system() take it in, and collect the messages with traps(). The ring position in cookie is
// shared state that traps() moves forward, so a call whose result is ignored still drains old
// events for the next one. Readings are in hundredths of a dB and rows in thousandths: -500 in a
// script is -5000 in a row.
constexpr int32_t OSA_MOD_SLOT = 3;
constexpr uint32_t OSA_BOTTOM_NOMINAL = 192200000;  // row 0 of the default grid, entry 39
// Hundredths of a nanometre above 1000 nm: 155979 less 100000 is 55979, which fits in 16 bits.
constexpr uint16_t OSA_BOTTOM_WAVE = 55979;          // 1559.79 nm

class OsaModule : public ModuleKitTest<sim_osa_block, sim_vx520_osa_of> {
protected:
    void start(const std::string &params = "")
    {
        // Cleared before binding so that messages from the binding can be checked. The cookie is
        // taken afterwards, which leaves traps raised during start out of the first traps() call.
        testlog::clear();
        start_module(OSA_MOD_SLOT, 586, "vx520_osa", params, "");
        cookie = ringtest::current();
    }

    // Null in USB mode and after a plug-out or a failed plug-in. Fetch it again after either step
    // instead of keeping the pointer.
    osa_record *mon() { return to_port(port(2))->osa; }

    // The channel-monitor traps since the last call: messages, and whether
    // every one had severity 3.
    std::vector<std::string> traps(bool *severity_3 = nullptr)
    {
        ringtest::Answer a;
        ringtest::read_after(a, cookie);
        std::vector<std::string> out;
        bool all3 = true;
        for (const ringtest::Ev &e : a.events) {
            // Moved before the filter, so events of other kinds are passed over for good and not
            // read again by the next call.
            cookie = e.cookie;
            if (e.message.rfind("osa Port", 0) != 0)
                continue;
            out.push_back(e.message);
            // The severity is the low three bits of the priority. Without any trap the flag stays
            // true, so a test must check the count too.
            all3 &= (e.priority & 7) == 3;
        }
        if (severity_3)
            *severity_3 = all3;
        return out;
    }

    // The bottom channel's reading for the next poll.
    void bottom(int16_t power, uint16_t osnr = 2500)
    {
        m->channels.resize(40, {0, 0, 0});
        m->channels[39] = {OSA_BOTTOM_WAVE, power, osnr};
    }

    int set_thresholds(uint32_t nominal, int32_t pmin, int32_t pmax, int32_t omin, int32_t omax,
                       int set_op = SET_OP_COMMIT)
    {
        OsaChannelRow row = {};
        row.frequency_nominal = nominal;
        row.rx_power_min = pmin;
        row.rx_power_max = pmax;
        row.osnr_min = omin;
        row.osnr_max = omax;
        return ops(2)->setChannelRow(port(2), &row, set_op);
    }

    // Bytes written to one module register, in log order. A write covers offset to offset + size -
    // 1, so 4 bytes at offset 10 give their third byte for register 12. Negative offsets are
    // rejected before the cast to unsigned would make them huge. Clear the log first, or earlier
    // writes count as well.
    std::vector<uint8_t> written(uint32_t reg)
    {
        std::vector<uint8_t> out;
        for (const sim_log_entry &e : sim_log())
            if (e.kind == 'I' && (e.flags & I2C_F_WRITE) && e.dev == s->main_devid && e.offset >= 0 &&
                reg >= static_cast<uint32_t>(e.offset) && reg < static_cast<uint32_t>(e.offset) + e.bytes.size())
                out.push_back(e.bytes[reg - static_cast<uint32_t>(e.offset)]);
        return out;
    }

    int32_t led(int n)
    {
        int32_t colour = 0;
        slot_ops()->getLedColor(s, n, &colour);
        return colour;
    }

    double cookie = 0;
};

TEST_F(OsaModule, BindsAUsbPortAndTheMonitoredPort)
{
    start();
    EXPECT_EQ(to_slot(s)->row->driver, &vx520_osa_driver);
    EXPECT_EQ(to_slot(s)->operation_type, 9);
    ASSERT_EQ(s->nmaxchildren, 2);
    EXPECT_EQ(to_port(port(1))->row->code, 208u);
    EXPECT_EQ(to_port(port(1))->driver, &default_port_driver);
    EXPECT_EQ(to_port(port(2))->row->code, 120u);
    EXPECT_NE(to_port(port(2))->driver, &default_port_driver);
    EXPECT_EQ(s->pin, nullptr);
    EXPECT_TRUE(testlog::contains(std::string(s->loc.text) + ": NM mode"));
    ASSERT_NE(mon(), nullptr);
    EXPECT_EQ(mon()->address, static_cast<uint32_t>(s->main_devid));
    EXPECT_EQ(mon()->ifindex, 103002u);
    EXPECT_EQ(to_port(port(1))->osa, nullptr);
    ASSERT_EQ(to_slot(s)->row->driver->dip_count, 1);
    EXPECT_STREQ(to_slot(s)->row->driver->dip_rows[0].silkscreen, "NM/USB");
}

TEST_F(OsaModule, AChannelComingAndGoingRaisesItsTraps)
{
    // With 39 of 40 channels present, entry 39 is absent until bottom() fills it, so its first
    // reading is an arrival.
    start(R"(, "present": 39)");
    ASSERT_EQ(set_thresholds(OSA_BOTTOM_NOMINAL, -30000, -10000, 1000, 40000), 0);
    traps();

    // Present, and above the high threshold in the same poll.
    bottom(-500);
    poll_system();
    bool sev3 = false;
    std::vector<std::string> t = traps(&sev3);
    ASSERT_EQ(t.size(), 2u);
    EXPECT_NE(t[0].find("osa Port Channel Added"), std::string::npos) << t[0];
    EXPECT_NE(t[0].find("Channel Number: 22 Channel Frequency Nominal: 192200000"), std::string::npos) << t[0];
    EXPECT_NE(t[1].find("Rx Power Too High"), std::string::npos) << t[1];
    EXPECT_NE(t[1].find("Channel Rx Power Max: -10000 Channel Rx Power Oper: -5000"), std::string::npos) << t[1];
    EXPECT_TRUE(sev3);

    // Dropped: one trap with the nominal frequency, and the alarm forgotten.
    bottom(0, 0);
    poll_system();
    t = traps();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_NE(t[0].find("osa Port Channel Dropped"), std::string::npos) << t[0];
    EXPECT_NE(t[0].find("Channel Frequency Nominal: 192200000"), std::string::npos) << t[0];
    // The drop clears the alarm without an Rx Power OK trap. Were it still set, the channel's
    // return below would raise Channel Added but no second Rx Power Too High.
    EXPECT_EQ(mon()->alarms[0], 0);

    bottom(-500);
    poll_system();
    t = traps();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_NE(t[0].find("Channel Added"), std::string::npos);
    EXPECT_NE(t[1].find("Rx Power Too High"), std::string::npos);

    // A poll whose scan never came raised the last poll's traps again.
    testclock::manual clock;
    m->no_reply = true;
    poll_system();
    EXPECT_TRUE(traps().empty());
    m->no_reply = false;
    // The scan is back with an unchanged reading, so neither the channel nor its alarm changes
    // state and no trap is due.
    poll_system();
    EXPECT_TRUE(traps().empty());
}

TEST_F(OsaModule, ThresholdsAreStrictSignedAndRaiseOneTrapPerExcursion)
{
    start();
    ASSERT_EQ(set_thresholds(OSA_BOTTOM_NOMINAL, -30000, -10000, 1000, 40000), 0);
    // The steps share one module, so each starts from the alarm state the previous one left.
    // Equality is within bounds: -1000 becomes -10000, exactly the maximum. Going from -5000
    // straight to -40000 raises nothing because the power is already in alarm; a single OK follows
    // at -20000. OSNR has its own alarm and behaves alike: 500 raises a trap, 41000 adds none.
    struct {
        const char *name;
        int16_t power;
        uint16_t osnr;
        std::vector<std::string> want;
    } steps[] = {
        // The defaults' alarms (thresholds 0) clear first.
        {"within bounds", -2000, 2500, {"Rx Power OK", "OSNROK"}},
        {"on the high threshold", -1000, 2500, {}},
        {"on the low threshold", -3000, 100, {}},
        {"signed: -20 dBm is below -10 dBm", -2000, 2500, {}},
        {"too high", -500, 2500, {"Rx Power Max: -10000 Channel Rx Power Oper: -5000"}},
        {"straight to too low", -4000, 2500, {}},
        {"back within bounds", -2000, 2500, {"Rx Power OK, ifIndex 103002"}},
        {"OSNR too low", -2000, 50, {"OSNR Min: 1000 Channel OSNR Oper: 500"}},
        {"OSNR too high", -2000, 4100, {}},
        {"OSNR back", -2000, 2500, {"OSNROK"}},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        bottom(step.power, step.osnr);
        poll_system();
        std::vector<std::string> t = traps();
        ASSERT_EQ(t.size(), step.want.size());
        for (size_t i = 0; i < t.size(); i++)
            EXPECT_NE(t[i].find(step.want[i]), std::string::npos) << t[i];
    }
}

TEST_F(OsaModule, NoChannelMeansNoSignal)
{
    struct {
        const char *name, *params;
        uint8_t no_signal;
        int32_t sd, link;
    } cases[] = {
        {"none present", R"(, "present": 0)", 1, 1, 2},
        {"no channels at all", R"(, "channels": 0)", 1, 1, 2},
        {"one present", R"(, "present": 1)", 0, 2, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        start(c.params);
        poll_system();
        // The register, LED 4 and the link of port 2 must agree after the poll: 1, colour 1 and
        // link 2 without a channel, and 0, colour 2 and link 4 with just one.
        EXPECT_EQ(m->regs[SIM_OSA_NO_SIGNAL], c.no_signal);
        EXPECT_EQ(led(4), c.sd);
        EXPECT_EQ(read(ops(2)->getLink, 2), c.link);
        EXPECT_EQ(read(ops(2)->getLink, 1), 1);
        // Stops this case's module so the next pass can start another in the same slot. The
        // framework calls TearDown() once more after the body, so it must bear a repeated call.
        TearDown();
    }
}

TEST_F(OsaModule, ChannelRowsTakeThresholdsByNominalFrequency)
{
    start();
    // A channel that is not there is refused at the check already.
    EXPECT_EQ(set_thresholds(OSA_BOTTOM_NOMINAL + 1000, 1, 2, 3, 4, SET_OP_CHECK), CSL_REFUSED);
    EXPECT_EQ(set_thresholds(OSA_BOTTOM_NOMINAL + 1000, 1, 2, 3, 4), CSL_REFUSED);
    ASSERT_EQ(set_thresholds(OSA_BOTTOM_NOMINAL, -30000, -10000, 1000, 40000, SET_OP_CHECK), 0);
    // The check accepted the row but stored nothing; the commit below is what changes the record.
    EXPECT_NE(mon()->channels[0].rx_power_min, -30000);
    ASSERT_EQ(set_thresholds(OSA_BOTTOM_NOMINAL, -30000, -10000, 1000, 40000), 0);
    const OsaChannelRow &r = mon()->channels[0];
    EXPECT_EQ(r.rx_power_min, -30000);
    EXPECT_EQ(r.rx_power_max, -10000);
    EXPECT_EQ(r.osnr_min, 1000);
    EXPECT_EQ(r.osnr_max, 40000);
    // They take effect at the next poll.
    bottom(-2000);
    // Clears alarms left from the earlier thresholds, and traps() discards the messages. With the
    // power already in alarm, the rise to -5000 would raise no trap.
    poll_system();
    traps();
    bottom(-500);
    poll_system();
    std::vector<std::string> t = traps();
    EXPECT_EQ(std::count_if(t.begin(), t.end(),
                            [](const std::string &s) { return s.find("Rx Power Max: -10000") != std::string::npos; }),
              1);
}

TEST_F(OsaModule, AttenuationGoesToFourRegistersAndTheMonitor)
{
    start();
    // These operations succeed without touching the registers or the record, unlike the commit
    // that follows.
    for (int op : {SET_OP_SUPPORTED, SET_OP_CHECK, SET_OP_CACHE}) {
        SCOPED_TRACE(op);
        sim_log_clear();
        EXPECT_EQ(ops(2)->setAttenuation(port(2), 0x01020304, op), 0);
        EXPECT_TRUE(written(210).empty());
        EXPECT_EQ(mon()->port.attenuation, 0);
    }
    sim_log_clear();
    ASSERT_EQ(ops(2)->setAttenuation(port(2), 0x01020304, SET_OP_COMMIT), 0);
    EXPECT_EQ(mon()->port.attenuation, 0x01020304);
    for (uint32_t i = 0; i < 4; i++) {
        // The high byte goes first: 0x01020304 puts 1 in the first register and 4 in the last.
        // Four different bytes expose a swapped order, and the one-element vector shows that a
        // register is written exactly once.
        EXPECT_EQ(m->regs[SIM_OSA_ATTEN + i], i + 1) << i;
        EXPECT_EQ(written(SIM_OSA_ATTEN + i), std::vector<uint8_t>{static_cast<uint8_t>(i + 1)}) << i;
    }
    struct {
        int get_op, rc;
        int32_t value;
    } cases[] = {{GET_OP_ADMIN, 0, 0x01020304}, {GET_OP_OPER, 0, 0x01020304}, {GET_OP_DEFAULT, -100, -1},
                 {GET_OP_JUMPER, -94, -1}, {7, -1, -1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.get_op);
        // Preset so that the failing requests can be seen to leave the output alone.
        int32_t v = -1;
        EXPECT_EQ(ops(2)->getAttenuation(port(2), &v, c.get_op), c.rc);
        EXPECT_EQ(v, c.value);
    }
    // The engine subtracts it from the powers.
    bottom(-2000);
    poll_system();
    // -2000 becomes -20000; less 16909060, which is 0x01020304, that leaves -16929060.
    EXPECT_EQ(mon()->channels[0].rx_power_oper, -20000 - 0x01020304);
}

TEST_F(OsaModule, UsbModeStartsNothingAndRefusesTheSetters)
{
    start(R"(, "usb": 1)");
    EXPECT_TRUE(testlog::contains(std::string(s->loc.text) + ": USB mode"));
    EXPECT_EQ(mon(), nullptr);
    EXPECT_EQ(read(ops(2)->getLink, 2), 1);
    EXPECT_EQ(led(1), 2);
    // LEDs 2 and 3 trade colours between the modes: 1 and 2 here, 2 and 1 in NM mode.
    EXPECT_EQ(led(2), 1);
    EXPECT_EQ(led(3), 2);
    EXPECT_EQ(ops(2)->setAttenuation(port(2), 5, SET_OP_COMMIT), CSL_REFUSED);
    EXPECT_EQ(set_thresholds(OSA_BOTTOM_NOMINAL, 1, 2, 3, 4), CSL_REFUSED);
}

TEST_F(OsaModule, LedsShowModeAndSignal)
{
    start();
    struct {
        int led;
        int32_t colour;
        const char *text;
    } cases[] = {{1, 2, "PWR"}, {2, 2, "NM"}, {3, 1, "USB"}, {4, 2, "SD"}, {5, 1, "<unknown LED 5>"}};
    int32_t count = 0;
    slot_ops()->getMaxLed(s, &count);
    EXPECT_EQ(count, 4);
    // LED 5 lies one past the count of 4 and still yields a colour and a placeholder text.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.led);
        char text[32] = {};
        slot_ops()->getLedDescription(s, c.led, text, sizeof text);
        EXPECT_EQ(led(c.led), c.colour);
        EXPECT_STREQ(text, c.text);
    }
}

TEST_F(OsaModule, AMonitorRefusingThePlugInLeavesThePortToTheDefaults)
{
    start();
    element *p = port(2);
    p->ops->plugout(p);
    EXPECT_EQ(mon(), nullptr);
    m->ignore_go = true;
    testlog::clear();
    p->ops->plugin(p);
    EXPECT_TRUE(testlog::contains(std::string(s->loc.text) + ": unable to plugin OCPM"));
    EXPECT_EQ(mon(), nullptr);
    m->ignore_go = false;
    // A marker that differs from the 0 and 1 expected of a working poll, so a write by the
    // monitorless port would show in the register as well as in the log.
    m->regs[SIM_OSA_NO_SIGNAL] = 0x55;
    sim_log_clear();
    poll_system();
    EXPECT_TRUE(written(SIM_OSA_NO_SIGNAL).empty());
    EXPECT_EQ(m->regs[SIM_OSA_NO_SIGNAL], 0x55);

    // Out and in again, twice: nothing leaks (the sanitizer's check).
    for (int i = 0; i < 2; i++) {
        // The first pass plugs out a port whose plug-in failed, the second one that holds a
        // record; plug-out has to cope with both.
        p->ops->plugout(p);
        ASSERT_EQ(p->ops->plugin(p), 0);
        ASSERT_NE(mon(), nullptr);
        EXPECT_EQ(mon()->nchannels, 40);
    }
}

TEST_F(OsaModule, ConnectionsSelectTheMonitorThePortOrTheLoader)
{
    start();
    con_fini();
    // Zeroed after con_fini(), so the 1 read back comes from the open that follows.
    m->regs[0] = 0;
    EXPECT_EQ(s->ops->con_open(s, CON_ID_CHILD), 0);
    EXPECT_EQ(m->regs[0], 1);
    con_fini();
    m->regs[4] = 0;
    ASSERT_EQ(con_open(port(2), CON_ID_REGS), 0);
    EXPECT_EQ(m->regs[4], 25);
    EXPECT_EQ(m->regs[0] & 1, 1);
    con_fini();
    EXPECT_EQ(s->ops->con_open(s, S3AN_CON_LOADER), 0);
    // Bit 6 is added for the loader while bit 0 stays set, giving 0x41.
    EXPECT_EQ(m->regs[0], 0x41);
    EXPECT_EQ(s->ops->con_close(s, S3AN_CON_LOADER), 0);
    EXPECT_EQ(port(2)->ops->con_open(port(2), 7), 0);
}

}  // namespace
