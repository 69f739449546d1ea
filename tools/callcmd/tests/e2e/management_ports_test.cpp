// The management module's copper ports end to end: settings committed with
// callcmd reach the control registers of the module's switch chip (ports 2
// and 4 sit on switch ports 2 and 3: control 5 at 16s+12, control 6 at
// 16s+13), written back by the slot's next poll; the SFP port 3's enable
// reaches its cage's transmitter disable in the module's FPGA too.  Special
// SFPs put into that cage get their quirks on the cage's own path: an
// HD-SDI SFP's latched CRC/EDH error raises its trap, a 3G SFP shows its
// FPGA version.  As root, in a run folder, bridge address and socket name
// of this test's own.
#include "e2e_kit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace management_ports_e2e {

constexpr const char *CHASSIS = R"({
  "chassis": {"kind": "sbt", "board_id": 2, "revision": 1, "slots": 4},
  "management_slot": 1,
  "slots": [{"slot": 1, "board_id": 457, "revision": 1}]
})";

class ManagementPorts : public e2e::ChassisRun {
protected:
    void SetUp() override
    {
        if (prepare_run("nmports"))
            start_script(write_chassis("nm_ports.json", CHASSIS));
    }

    // One register of a device of the module as simchassis holds it, -1
    // when unreadable.
    int register_of(const char *device, int reg)
    {
        const std::string ctl = BUILD_DIR "/simhw/simchassis/simchassis-ctl";
        e2e::Outcome r = e2e::run(ctl.c_str(), {"--control", run_dir + "/simchassis.ctl", "read",
                                                std::string("device=slot 1/") + device,
                                                "offset=" + std::to_string(reg), "len=1"});
        const size_t at = r.out.find("\"bytes\":\"");
        return r.status == 0 && at != std::string::npos ? static_cast<int>(strtol(r.out.c_str() + at + 9, nullptr, 16))
                                                        : -1;
    }
};

// In order: each case starts from the state the ones before it left.
struct Setting {
    const char *object;
    const char *port;
    const char *value;
    const char *device;
    int reg;
    int mask;      // its bits the setting decides
    int expected;  // those bits once written back
};
constexpr Setting settings[] = {
    {"tqsTorvPortEnableAdmin", "1.1.2", "2", "switch", 45, 0x40, 0x40},     // transmit disable
    {"tqsTorvPortMDIPinoutAdmin", "1.1.2", "3", "switch", 45, 0x06, 0x06},  // auto off, MDI not forced
    {"tqsTorvPortDuplex", "1.1.2", "3", "switch", 44, 0x20, 0x20},          // forced full duplex
    {"tqsTorvPortMDIPinoutAdmin", "1.1.4", "4", "switch", 61, 0x04, 0x00},  // auto MDI/MDI-X on
    {"tqsTorvPortAutoNegotiation", "1.1.4", "2", "switch", 60, 0x80, 0x80}, // negotiation disabled
    {"tqsTorvPortSpeed", "1.1.4", "3", "switch", 60, 0x40, 0x40},           // forced 100 Mb/s
    {"tqsTorvPortEnableAdmin", "1.1.2", "3", "switch", 45, 0x40, 0x00},
    {"tqsTorvPortEnableAdmin", "1.1.3", "2", "fpga", 17, 0x08, 0x08},    // its cage's transmitter disable
    {"tqsTorvPortEnableAdmin", "1.1.3", "2", "switch", 77, 0x40, 0x40},  // and switch port 4's
};

TEST_F(ManagementPorts, CommittedSettingsReachTheSwitchChipAndTheCages)
{
    ASSERT_NO_FATAL_FAILURE(enter_run(e2e::START_SECONDS));
    for (const Setting &s : settings) {
        SCOPED_TRACE(std::string(s.port) + " " + s.object + " = " + s.value);
        e2e::Outcome r = e2e::run(CALLCMD_PATH, {"-o", s.object, "-i", s.port, "-v", s.value, "-w", "commit"});
        EXPECT_EQ(r.out, "Ok\n") << r.err;
        int got = -1;
        EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
            got = register_of(s.device, s.reg);
            return got >= 0 && (got & s.mask) == s.expected;
        })) << s.device << " register " << s.reg << " reads " << got;
        r = e2e::run(CALLCMD_PATH, {"-o", s.object, "-i", s.port, "-r", "admin"});
        EXPECT_EQ(r.out, std::string("Got <") + s.value + ">\n") << r.err;
    }

    // Special SFPs in the cage of port 3, each seen inserted (and polled
    // twice more) before the next; none may log that its quirk missed it.
    struct Special {
        const char *model;
        const char *shows;  // in the log, none
    };
    constexpr Special specials[] = {
        {R"({"name": "sfp", "quirk": 3, "crc": 128})", "Port 1.1.3 Crc Error"},
        {R"({"name": "sfp", "quirk": 4})", nullptr},  // reads its FPGA version at identification
    };
    const std::string ctl_path = run_dir + "/simchassis.ctl";
    const std::string ctl = BUILD_DIR "/simhw/simchassis/simchassis-ctl";
    for (const Special &sp : specials) {
        SCOPED_TRACE(sp.model);
        size_t from = e2e::read_file(log).size();
        e2e::Outcome r = e2e::run(ctl.c_str(), {"--control", ctl_path, R"({"op": "empty", "slot": 1, "port": 3})"});
        if (r.status == 0) {  // the cage held an SFP: seen gone before the next goes in
            EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
                return e2e::read_file(log).find("Port 1.1.3 Removed", from) != std::string::npos;
            }));
        }
        from = e2e::read_file(log).size();
        r = e2e::run(ctl.c_str(), {"--control", ctl_path,
                                   std::string(R"({"op": "fill", "slot": 1, "port": 3, "model": )") + sp.model + "}"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        long long inserted_at = -1;
        EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
            const std::string text = e2e::read_file(log);
            if (inserted_at < 0 && text.find("Port 1.1.3 Inserted", from) != std::string::npos)
                inserted_at = e2e::passes();
            return inserted_at >= 0 && e2e::passes() >= inserted_at + 2 &&
                   (!sp.shows || text.find(sp.shows, from) != std::string::npos);
        }));
    }
    finish_run();
    const std::string text = e2e::read_file(log);
    for (const char *missed : {"Could not read KVO", "Could not clear KVO", "Could not read FPGA"})
        EXPECT_EQ(text.find(missed), std::string::npos) << missed;
}

}  // namespace management_ports_e2e
