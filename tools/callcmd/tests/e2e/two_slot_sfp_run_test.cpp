// The Fast Ethernet switch and the Gigabit Ethernet multiplexer end to end:
// simchassis with a 663 in slot 3 (its virtual slot in 2) and a 671 in
// slot 5 (its virtual slot in 4), SFPs in some cages, sbtd managing them,
// callcmd setting the switch's aging and the multiplexer's active trunk as
// an operator would, and an SFP plugged through the control channel.  As
// root, in a run folder, bridge address and socket name of this test's own.
#include "child_process.h"
#include "e2e_kit.h"
#include "tempdir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace two_slot_sfp_e2e {


class TwoSlotSfpRun : public e2e::ChassisRun {
protected:
    void SetUp() override { prepare_run("2slot"); }

    e2e::Outcome ctl(const std::vector<std::string> &args)
    {
        std::vector<std::string> all = {"--control", run_dir + "/simchassis.ctl"};
        all.insert(all.end(), args.begin(), args.end());
        return e2e::run(BUILD_DIR "/simhw/simchassis/simchassis-ctl", all);
    }

    // One register of a module's block as simchassis-ctl shows it.
    std::string reg(int slot, int offset)
    {
        return ctl({"read", "device=slot " + std::to_string(slot) + "/controller", "offset=" + std::to_string(offset),
                    "len=1"})
            .out;
    }
};

// A sound SFP's A0h image: the description's first, as one hex text.
std::string described_sfp_a0(const char *description)
{
    const auto d = nlohmann::json::parse(e2e::read_file(description), nullptr, false);
    for (const auto &slot : d.value("slots", nlohmann::json::array()))
        for (const auto &p : slot.value("pluggables", nlohmann::json::array())) {
            std::string text;
            for (const auto &row : p.value("a0", nlohmann::json::array()))
                text += (text.empty() ? "" : " ") + row.get<std::string>();
            if (!text.empty())
                return text;
        }
    return "";
}

e2e::Outcome get(const char *object, const char *at, const char *selector)
{
    return e2e::run(CALLCMD_PATH, {"-o", object, "-i", at, "-r", selector});
}

e2e::Outcome set(const char *object, const char *at, const char *value)
{
    return e2e::run(CALLCMD_PATH, {"-o", object, "-i", at, "-v", value});
}

TEST_F(TwoSlotSfpRun, AgingTrunkSelectAndAPluggedSfp)
{
    start_script(CHASSIS_VX520_TWO_SLOT);
    ASSERT_NO_FATAL_FAILURE(enter_run(e2e::START_SECONDS));

    // The switch: one aging setting for the module, taken with the strobe.
    e2e::Outcome r;
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
        r = set("tqsTorvPortAging", "1.3.1", "3");
        return r.out == "Ok\n";
    })) << r.out << r.err;
    // One setting for the eight ports: the virtual slot's ports follow.
    EXPECT_EQ(get("tqsTorvPortAging", "1.2.4", "admin").out, "Got <3>\n");
    std::string got;
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
        got = reg(3, 110);
        return got.find("\"bytes\":\"01\"") != std::string::npos;
    })) << got;

    // The multiplexer: trunk 2 made active writes 5 to the select field.
    EXPECT_EQ(set("tqsTorvPortSelectLink", "1.5.2", "3").out, "Ok\n");
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
        got = reg(5, 94);
        return got.find("\"bytes\":\"05\"") != std::string::npos;
    })) << got;

    // An SFP plugged into access port 4 of the multiplexer.
    const std::string sfp = described_sfp_a0(CHASSIS_VX520_TWO_SLOT);
    ASSERT_FALSE(sfp.empty());
    r = ctl({"fill", "slot=5", "port=4", "a0=" + sfp});
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] { return e2e::read_file(log).find("Port 1.5.4 Inserted") != std::string::npos; }));

    finish_run();
    const std::string out = e2e::read_file(log);
    EXPECT_NE(out.find("Port 1.2.1 Inserted"), std::string::npos) << "the virtual slot's port reads its SFP";
    EXPECT_NE(out.find("Port 1.3.1 Inserted"), std::string::npos);
    EXPECT_NE(out.find("Port 1.5.3 Inserted"), std::string::npos);
    EXPECT_EQ(out.find("bad checksum"), std::string::npos) << "every SFP plugged is a sound part";
}

}  // namespace two_slot_sfp_e2e
