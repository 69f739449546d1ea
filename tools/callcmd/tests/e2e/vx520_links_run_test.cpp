// The two-port XFP module and the link multiplexers end to end: simchassis
// with a 417 (an XFP per cage: port 1's cannot loop, port 2's loops on its
// XFI side), a 444 and a 389, sbtd managing them, and callcmd setting a
// port's loopback (realised in the partner's XFP) and the multiplexer's
// client protocol as an operator would.  As root, in a run folder, bridge
// address and socket name of this test's own.
#include "child_process.h"
#include "e2e_kit.h"
#include "tempdir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace vx520_links_e2e {


class Vx520LinksRun : public e2e::ChassisRun {
protected:
    void SetUp() override { prepare_run("lk"); }
};

e2e::Outcome get(const char *object, const char *at, const char *selector)
{
    return e2e::run(CALLCMD_PATH, {"-o", object, "-i", at, "-r", selector});
}

e2e::Outcome set(const char *object, const char *at, const char *value)
{
    return e2e::run(CALLCMD_PATH, {"-o", object, "-i", at, "-v", value});
}

TEST_F(Vx520LinksRun, LoopbackInThePartnerXfpAndTheClientProtocol)
{
    start_script(CHASSIS_VX520_LINKS);
    ASSERT_NO_FATAL_FAILURE(enter_run(e2e::START_SECONDS));

    // Both XFPs identified: port 1 can be looped (by port 2's XFP), port 2
    // cannot.
    e2e::Outcome r;
    EXPECT_TRUE(e2e::within(e2e::POLL_SECONDS, [&] {
        r = get("tqsTorvPortLoopback", "1.2.1", "oper");
        return r.out == "Got <2>\n";
    })) << r.out << r.err;
    EXPECT_EQ(get("tqsTorvPortLoopback", "1.2.2", "oper").out, "Got <1>\n");
    EXPECT_NE(set("tqsTorvPortLoopback", "1.2.2", "3").status, 0);
    EXPECT_TRUE(e2e::set_until(
        e2e::POLL_SECONDS, [&] { EXPECT_EQ(set("tqsTorvPortLoopback", "1.2.1", "3").out, "Ok\n"); },
        [&] {
            r = get("tqsTorvPortLoopback", "1.2.1", "oper");
            return r.out == "Got <3>\n";
        }))
        << r.out << r.err;

    // The multiplexers: one client protocol for both client ports, fixed
    // line rates, and the first model only reporting.
    EXPECT_EQ(get("tqsTorvPortNominalBitRate", "1.3.1", "oper").out, "Got <2520>\n");
    EXPECT_EQ(get("tqsTorvPortNominalBitRate", "1.4.2", "oper").out, "Got <2500>\n");
    EXPECT_EQ(get("tqsTorvPortProtoAdmin", "1.3.4", "admin").out, "Got <35>\n");
    EXPECT_EQ(set("tqsTorvPortProtoAdmin", "1.3.3", "45").out, "Ok\n");
    EXPECT_EQ(get("tqsTorvPortProtoAdmin", "1.3.4", "admin").out, "Got <45>\n");
    EXPECT_EQ(get("tqsTorvPortNominalBitRate", "1.3.4", "oper").out, "Got <1063>\n");
    EXPECT_NE(set("tqsTorvPortProtoAdmin", "1.3.3", "33").status, 0);
    EXPECT_NE(set("tqsTorvPortProtoAdmin", "1.4.3", "45").status, 0);

    finish_run();
    EXPECT_NE(e2e::read_file(log).find("Port 1.3.3 Inserted"), std::string::npos);
}

}  // namespace vx520_links_e2e
