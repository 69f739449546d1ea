// The switch chip driver on the chip model (the management module's record
// over the kit's SPI bus): names, link decoding, the indirect tables and
// their lock frame, counter accumulation, and the faults of the chip.
#include "sbtd/slots/nm_kendin.h"

#include "libhearth/clock.h"
#include "simhw/modules/kendin.h"
#include "simhw/simhw.h"
#include "simhw/simswitch.h"
#include "testclock.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The comma expression calls sim_private_ipc() while statics are initialised, before a fixture's
// SetUp runs; the true only gives the call a variable to hang on.
const bool own_ipc = (sim_private_ipc(), true);

class Kendin : public ::testing::Test {
protected:
    sim_kendin *chip = nullptr;
    void SetUp() override
    {
        (void)own_ipc;
        simsw_test_begin();
        // The tests share this pointer into the model, so a missing chip stops the test body here.
        // The logs are cleared last, which keeps traffic from the set-up out of what a test
        // counts.
        chip = sim_kendin_find();
        ASSERT_NE(chip, nullptr);
        sim_log_clear();
        testlog::clear();
    }
    void TearDown() override { simsw_end(); }

    // Writes the model's byte directly, so preparing a register adds no SPI request to the log.
    void poke(int reg, uint8_t v) { chip->bytes[static_cast<size_t>(reg)] = v; }
    // The SPI requests since the log was cleared: "W118/3", "R0/1", "P1000", "P2000".
    static std::vector<std::string> spi(void)
    {
        std::vector<std::string> out;
        for (const sim_log_entry &e : sim_log()) {
            if (e.kind != 'S')
                continue;
            // Pause and resume entries are told apart before the direction is looked at, since
            // they become fixed words without offset or length.
            if (e.flags & (SPI_F_PAUSE_POLL | SPI_F_RESUME_POLL)) {
                out.push_back(e.flags & SPI_F_PAUSE_POLL ? "P1000" : "P2000");
                continue;
            }
            out.push_back(std::string(e.flags & SPI_F_WRITE ? "W" : "R") + std::to_string(e.offset) + "/" +
                          std::to_string(e.len));
        }
        return out;
    }
    static int count(const std::vector<std::string> &v, const std::string &what)
    {
        return static_cast<int>(std::count(v.begin(), v.end(), what));
    }
};

}  // namespace

TEST(KendinNames, TablesEndInUnknown)
{
    const std::pair<int, const char *> counters[] = {
        {0, "Rx Low Priority Byte"}, {9, "Rx Control 8808 Pkts"}, {28, "Tx Total Colision"},
        {31, "Tx Multiple Collision"}, {32, "unknown"}, {-1, "unknown"}};
    for (const auto &[n, name] : counters)
        EXPECT_STREQ(kdn_counter_name(n), name) << n;
    // Transmit counters of ports 1 to 5 come first, then the receive ones, so port 5 receive is 5
    // + 4 = 9.
    const std::pair<int, const char *> globals[] = {
        {0, "Port 1 Tx Lost Pkts"}, {4, "Port 5 Tx Lost Pkts"}, {5, "Port 1 Rx Lost Pkts"},
        {9, "Port 5 Rx Lost Pkts"}, {10, "unknown"}, {-1, "unknown"}};
    for (const auto &[n, name] : globals)
        EXPECT_STREQ(kdn_global_counter_name(n), name) << n;
    EXPECT_STREQ(kdn_state2name(4), "unknown");
    EXPECT_EQ(kdn_port_base(5), 80);
}

TEST(KendinDeathTest, TheGenericBlockAccessIsABug)
{
    uint8_t b[1];
    EXPECT_DEATH(kdn_read(&nm_kdn, 0, 1, b), "BUG");
    EXPECT_DEATH(kdn_write(&nm_kdn, 0, 1, b), "BUG");
}

TEST_F(Kendin, DetectStartAndGenericAnswers)
{
    EXPECT_EQ(nm_kdn.detect(&nm_kdn), 1);
    EXPECT_EQ(nm_kdn.started(&nm_kdn), 0);
    EXPECT_EQ(nm_kdn.start(&nm_kdn), 0);
    EXPECT_EQ(nm_kdn.started(&nm_kdn), 1);
    EXPECT_EQ(kdn_open(&nm_kdn), 0);
    EXPECT_EQ(kdn_close(&nm_kdn), 0);
    EXPECT_EQ(kdn_reset(&nm_kdn), -1);
    // Detection hangs on chip byte 0: with this value the device is no longer found, even though
    // it has been started.
    poke(0, 0x94);
    EXPECT_EQ(nm_kdn.detect(&nm_kdn), 0);
}

TEST_F(Kendin, LinkStatesDecodeControlAndStatus)
{
    struct row {
        const char *name;
        uint8_t c5, c6, st;
        int state;
    };
    // c5 bit 0x80 forces the mode; status 0x20 is link and 0x40 negotiation done. When done, the
    // low four bits of c5 and status are ANDed and the highest common bit wins: 0x06 & 0x0F leaves
    // 100 half and 10 full, giving 2. Otherwise c5 bit 0x40 picks 100 and 0x20 full duplex, so
    // 0x5F gives 2.
    const row rows[] = {
        {"powered down with a good link", 0x1F, 0x08, 0x6F, -2},
        {"transmit disabled", 0x1F, 0x40, 0x6F, -2},
        {"no link", 0x1F, 0x00, 0x4F, -1},
        {"negotiated, common 10 full only", 0x1F, 0x00, 0x62, 1},
        {"negotiated, common 100 half and 10 full", 0x06, 0x00, 0x6F, 2},
        {"negotiated, nothing in common", 0x0C, 0x00, 0x63, -1},
        {"forced c5 0xFF", 0xFF, 0x00, 0x20, 3},
        {"forced 10 half", 0x80, 0x00, 0x6F, 0},
        {"negotiating, not done: the forced bits", 0x5F, 0x00, 0x20, 2},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        poke(16 * 2 + 12, r.c5);
        poke(16 * 2 + 13, r.c6);
        chip->set_status(2, r.st);
        EXPECT_EQ(kdn_get_port_link(&nm_kdn, 2), r.state);
        EXPECT_EQ(nm_kdn.get_port_link(&nm_kdn, 2), r.state);  // user port 2 is chip port 2
    }
}

TEST_F(Kendin, AutoNegotiationCompleteIsOnWhileNegotiating)
{
    struct row {
        uint8_t c5, st;
        int done;
    };
    // With c5 bit 0x80 clear the answer is 1 whatever the status says; with it set, only status
    // bit 0x40 gives 1.
    const row rows[] = {{0x1F, 0x00, 1}, {0x9F, 0x40, 1}, {0x9F, 0x20, 0}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.c5 * 256 + r.st);
        poke(16 * 3 + 12, r.c5);
        chip->set_status(3, r.st);
        EXPECT_EQ(nm_kdn.port_aneg_complete(&nm_kdn, 3), r.done);
    }
}

TEST_F(Kendin, SfpPortsAskTheCageFirst)
{
    // User port 1 is chip port 5 behind FPGA register 18.
    uint8_t cage = 0x03;
    // The hook captures cage by reference, so the later assignment changes what the register reads
    // without hooking it again.
    sim_fpga_hook(18, 18, [&](uint32_t, unsigned) -> uint32_t { return cage; }, [](uint32_t, unsigned, uint32_t) {});
    poke(16 * 5 + 12, 0x9F);
    chip->set_status(5, 0x00);
    sim_log_clear();
    EXPECT_EQ(nm_kdn.get_port_link(&nm_kdn, 1), -1);
    EXPECT_EQ(nm_kdn.port_aneg_complete(&nm_kdn, 1), 0);  // the chip's answer
    // The -1 alone would prove little, as chip status 0x00 has no link either. Register 93, which
    // link decoding reads, is absent here, so the cage settled the link; 92 and 94 are 16 * 5 + 12
    // and + 14.
    EXPECT_EQ(spi(), (std::vector<std::string>{"R92/1", "R94/1"}));

    cage = 0x01;
    poke(16 * 5 + 12, 0xFF);
    chip->set_status(5, 0x20);
    sim_log_clear();
    EXPECT_EQ(nm_kdn.port_aneg_complete(&nm_kdn, 1), 1);
    // From the chip, 0xFF with status 0x20 would answer 0, so the 1 and the empty log show that
    // the cage replied.
    EXPECT_TRUE(spi().empty());
    EXPECT_EQ(nm_kdn.get_port_link(&nm_kdn, 1), 3);
    EXPECT_EQ(spi(), (std::vector<std::string>{"R92/1", "R93/1", "R94/1"}));
}
