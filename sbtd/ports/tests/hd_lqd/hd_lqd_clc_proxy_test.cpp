// Pluggable access through the carrier card's proxy, against the kit's
// proxy model: the register sequences of SFP, XFP, QSFP and IC ports taken
// from the transaction log, the status waits and their errors, requests
// the window cannot hold, and a pluggable the daemon identifies through the
// proxy.
#include "sbtd/ports/hd_lqd_clc_proxy.h"

#include "sbtd/ports/hd_lqd_sfp_port.h"
#include "simhw/modules/hd_lqd_proxy.h"
#include "simhw/simhw.h"
#include "simhw/slots.h"
#include "kit_fixture.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr uint32_t PX_DEV = 0x60;
constexpr int32_t PX_SELECT_REG = 2;  // the carrier's module select: not the proxy's

std::string px_sfp(int port)
{
    return kit_pluggable(port, kit_sfp_bytes(false, "PROXIED SFP"));
}

// One proxy transfer of the log: 'R' or 'W', offset, bytes.
struct px_step {
    char dir;
    int32_t offset;
    std::vector<uint8_t> bytes;
    int result;
};

class HdLqdClcProxy : public KitTest {
protected:
    // Slot 1: a 449 rev-101 card (SFP proxy) with SFPs in cages 5 and 20;
    // slot 2: a card with an XFP proxy and a pluggable in cage 3.
    void SetUp() override
    {
        build_kit(R"({"chassis": {"kind": "zbt", "board_id": 384, "slots": 3, "fpga_version": 33},
                      "management_slot": 3,
                      "slots": [{"slot": 1, "board_id": 449, "revision": 101, "pluggables": [)" +
                  px_sfp(5) + ", " + px_sfp(20) + R"(]},
                                {"slot": 2, "board_id": 449, "revision": 101,
                                 "model": {"name": "hd_lqd_sfp_card", "proxy": 2}, "pluggables": [)" +
                  px_sfp(3) + R"(]},
                                {"slot": 3, "board_id": 457}]})");
        if (HasFatalFailure())
            return;
        start_daemon();
        poll_system();
        sim_named carrier{};
        ASSERT_TRUE(sim_find_named("carrier1", &carrier));
        bus = carrier.bus;
    }

    element *port(int32_t slot, int32_t n)
    {
        location loc;
        loc_from_ifindex(&loc, static_cast<uint32_t>(100000 + slot * 1000 + n));
        return GetPortAt(poller_tree, &loc);
    }

    // A port of another kind on the same card.
    element *port_of_type(int32_t slot, int32_t n, uint32_t code)
    {
        element *p = port(slot, n);
        if (p)
            to_port(p)->row = lookup_portcode(code);
        return p;
    }

    // One request through the proxy, with the transfers it made.
    int access(element *p, bool write, uint32_t dev, int32_t offset, uint8_t *data, uint32_t len)
    {
        con_open(p, static_cast<uint32_t>(p->id));
        sim_log_clear();
        i2c_cmd c = {write ? I2C_F_WRITE : 0u, dev, offset, len, 0, data};
        int rc = hd_lqd_clc_stretc_port_i2c(p, &c);
        con_close();
        steps.clear();
        for (const sim_log_entry &e : sim_log())
            if (e.kind == 'I' && e.dev == PX_DEV && e.offset != PX_SELECT_REG)
                steps.push_back({(e.flags & I2C_F_WRITE) ? 'W' : 'R', e.offset, e.bytes, e.result});
        return rc;
    }

    int status_reads(int32_t reg) const
    {
        int n = 0;
        for (const px_step &s : steps)
            n += s.dir == 'R' && s.offset == reg;
        return n;
    }

    sim_hd_lqd_proxy *proxy(uint32_t slot)
    {
        sim_hd_lqd_proxy *px = sim_hd_lqd_card_proxy(slot);
        EXPECT_NE(px, nullptr);
        return px;
    }

    uint32_t bus = 0;
    std::vector<px_step> steps;
};

TEST_F(HdLqdClcProxy, AnSfpReadRunsTheProxySequence)
{
    uint8_t data[2] = {};
    ASSERT_EQ(access(port(1, 5), false, 0x52, 20, data, 2), 2);
    EXPECT_EQ(data[0], 'P');
    EXPECT_EQ(data[1], 'R');
    const std::vector<px_step> want = {
        {'R', 93, {0x00}, 1},         // idle
        {'W', 90, {0x14, 0x02, 0xA1}, 3},
        {'W', 4, {0x0C}, 1},          // GO with cage 12
        {'R', 93, {0x01}, 1},         // busy
        {'R', 93, {0x01}, 1},
        {'R', 93, {0x08}, 1},         // read data ready
        {'R', 148, {'P', 'R'}, 2},
    };
    ASSERT_EQ(steps.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(steps[i].dir, want[i].dir);
        EXPECT_EQ(steps[i].offset, want[i].offset);
        EXPECT_EQ(steps[i].bytes, want[i].bytes);
    }

    // Port 20 sees its status in the upper nibble.
    ASSERT_EQ(access(port(1, 20), false, 0x52, 20, data, 2), 2);
    ASSERT_GE(steps.size(), 3u);
    EXPECT_EQ(steps[2].bytes, std::vector<uint8_t>{0x1B});
    EXPECT_EQ(steps[steps.size() - 2].bytes, std::vector<uint8_t>{0x80});
}

TEST_F(HdLqdClcProxy, AnXfpWriteAnswersRightAfterGo)
{
    element *p = port_of_type(2, 3, HD_LQD_PORT_TYPE_XFP);
    ASSERT_NE(p, nullptr);
    uint8_t b = 0x5A;
    ASSERT_EQ(access(p, true, 0x50, 1, &b, 1), 1);
    const std::vector<px_step> want = {
        {'W', 4, {0x0A}, 1},          // cage select: port + 7
        {'R', 52, {0x00}, 1},
        {'W', 129, {0x5A}, 1},        // the window
        {'W', 48, {0x01, 0x01, 0xA0}, 3},
        {'W', 51, {0x01}, 1},         // GO
    };
    ASSERT_EQ(steps.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(steps[i].dir, want[i].dir);
        EXPECT_EQ(steps[i].offset, want[i].offset);
        EXPECT_EQ(steps[i].bytes, want[i].bytes);
    }
    // The transfer went through: the next access finds the proxy idle.
    uint8_t back = 0;
    ASSERT_EQ(access(p, false, 0x50, 1, &back, 1), 1);

    // Cage 4 is empty: the write still answers its length; the proxy's DID
    // error shows at the next access.
    element *empty = port_of_type(2, 4, HD_LQD_PORT_TYPE_XFP);
    testlog::clear();
    EXPECT_EQ(access(empty, true, 0x50, 1, &b, 1), 1);
    EXPECT_EQ(access(empty, false, 0x50, 1, &back, 1), 0);
    EXPECT_EQ(testlog::count("Proxy DID error"), 1);
    EXPECT_EQ(testlog::count("fail proxy start"), 1);
}

TEST_F(HdLqdClcProxy, GoNamesTheCageOfThePortKind)
{
    struct {
        const char *name;
        int32_t port;
        uint32_t code;
        uint8_t cage;
    } const cases[] = {
        {"QSFP port 6", 6, 219, 9},
        {"IC port 12", 12, 220, 8},
        {"IC port 13", 13, 220, 9},
        {"SFP port 9", 9, 125, 16},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t data = 0;
        access(port_of_type(1, c.port, c.code), false, 0x50, 0, &data, 1);
        ASSERT_GE(steps.size(), 3u);
        EXPECT_EQ(steps[2].offset, 4);
        EXPECT_EQ(steps[2].bytes, std::vector<uint8_t>{c.cage});
    }
}

TEST_F(HdLqdClcProxy, StatusWaitsEndOnErrorsAndGiveUpAfter101Reads)
{
    element *p = port(1, 5);
    uint8_t data[16] = {};

    // An error ends the wait at the first read that shows it.
    proxy(1)->busy_reads = 0;
    testlog::clear();
    EXPECT_EQ(access(port(1, 7), false, 0x50, 0, data, 1), 0);  // empty cage
    EXPECT_EQ(status_reads(93), 2);
    EXPECT_EQ(testlog::count("Proxy DID error"), 1);
    EXPECT_EQ(testlog::count("fail proxy read"), 1);

    proxy(1)->plain_error = true;
    testlog::clear();
    EXPECT_EQ(access(p, false, 0x50, 0, data, 1), 0);
    EXPECT_EQ(testlog::count("Proxy plain I2C error"), 1);
    proxy(1)->plain_error = false;

    // A stuck proxy: exactly 101 status reads, a failed one among them.
    proxy(1)->stuck_busy = true;
    sim_nack(bus, PX_DEV, 1);
    testlog::clear();
    EXPECT_EQ(access(p, false, 0x50, 0, data, 1), 0);
    EXPECT_EQ(status_reads(93), 101);
    EXPECT_EQ(steps[0].result, -1);
    EXPECT_EQ(steps.size(), 101u);
    EXPECT_EQ(testlog::count("Proxy timeout"), 1);
    EXPECT_EQ(testlog::count("fail proxy start"), 1);
    proxy(1)->stuck_busy = false;
    EXPECT_EQ(access(p, false, 0x50, 0, data, 1), 1);
}

TEST_F(HdLqdClcProxy, RequestsTheWindowCannotHoldMoveNothing)
{
    uint8_t data[300] = {};
    struct {
        const char *name;
        int32_t offset;
        uint32_t len;
    } const cases[] = {
        {"120 + 16 crosses 255", 120, 16},
        {"length 0", 20, 0},
        {"255 + 2", 255, 2},
        {"no offset", -1, 1},
        {"offset 256", 256, 1},
        {"longer than the window", 0, 129},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(access(port(1, 5), false, 0x50, c.offset, data, c.len), 0);
        EXPECT_TRUE(steps.empty());
    }
    // The last bytes of the window are still reachable.
    EXPECT_EQ(access(port(1, 5), false, 0x50, 127, data, 1), 1);
    EXPECT_EQ(access(port(1, 5), false, 0x50, 128, data, 128), 128);
}

TEST_F(HdLqdClcProxy, AFailedXfpSelectMovesNothingElse)
{
    element *p = port_of_type(2, 3, HD_LQD_PORT_TYPE_XFP);
    uint8_t data = 0;
    sim_nack(bus, PX_DEV, 1);
    testlog::clear();
    EXPECT_EQ(access(p, false, 0x50, 0, &data, 1), 0);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].result, -1);
    EXPECT_EQ(testlog::count("fail XFP select"), 1);
}

TEST_F(HdLqdClcProxy, TheDaemonIdentifiesAPluggableThroughTheProxy)
{
    element *p = port(1, 5);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(to_port(p)->driver, &hd_lqd_clc_stretc_port_driver);
    EXPECT_EQ(p->ops->i2c, hd_lqd_clc_stretc_port_i2c);
    char vendor[64] = {};
    ASSERT_GE(to_port(p)->port_ops->getVendorInfo(p, vendor, sizeof vendor), 0);
    EXPECT_NE(std::string(vendor).find("PROXIED SFP"), std::string::npos) << vendor;
}

}  // namespace
