// The pluggable models and the test card's cages, through the sim driver
// and the control channel.
#include "simhw/chassis.h"
#include "simhw/control.h"
#include "simhw/modules/catalogue.h"
#include "simhw/pluggable.h"
#include "simhw/simhw.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

constexpr uint32_t SLOT = 2;
constexpr uint32_t CONTROLLER = 0x21;  // slot 2
// Register offsets in the test card's controller. The status and LED registers hold one byte for
// each cage, so cage 1 uses the first.
constexpr int32_t REG_CAGE_SELECT = 4, REG_STATUS = 8, REG_LED = 48;

// Gives each test a test card with two empty cages in slot 2. Setup and faults go through the
// control channel as JSON lines, while module bytes are mostly read and written over the backplane
// as a host would do it.
class Cages : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim_begin();
        ASSERT_EQ(i2c_sim_driver.probe(), 0);
        ok(R"({"op": "fill", "slot": 2, "board_id": 700, "model": {"name": "test_card", "cages": 2}})");
    }
    void TearDown() override { sim_end(); }

    // ASSERT needs a void function and leaves this function alone, not the test that called it. A
    // refused request in a test is therefore reported and the test goes on; in SetUp it keeps the
    // test body from running.
    static void ok(const std::string &line)
    {
        std::string reply = sim_control_request(line);
        ASSERT_NE(std::string::npos, reply.find("\"ok\":true")) << line << " -> " << reply;
    }

    static int xfer(uint32_t dev, int32_t offset, bytes &data, bool write)
    {
        i2c_cmd c = {write ? I2C_F_WRITE : 0u, dev, offset, static_cast<uint32_t>(data.size()), TARGET_BACKPLANE,
                     data.data()};
        return i2c_sim_driver.access(&c);
    }
    // All or nothing: a refused read and a short one both come back empty, so a test that expects
    // an empty result cannot tell them apart.
    static bytes rd(uint32_t dev, int32_t offset, size_t n)
    {
        bytes b(n);
        return xfer(dev, offset, b, false) == static_cast<int>(n) ? b : bytes{};
    }
    static int wr(uint32_t dev, int32_t offset, bytes b) { return xfer(dev, offset, b, true); }
    // Cage 1 is selected by 8, cage 2 by 9, and 0 selects none. The write's result is dropped, so
    // a failed selection shows in the reads that follow.
    static void select(uint8_t cage) { wr(CONTROLLER, REG_CAGE_SELECT, {static_cast<uint8_t>(cage ? 7 + cage : 0)}); }
};

TEST_F(Cages, EachKindAnswersItsOwnMemoryMap)
{
    ok(R"({"op": "fill", "slot": 2, "port": 1, "model": "sfp", "a0": "03 04", "a2": "11 22",
           "a2_pages": {"2": "A5 A6"}})");
    ok(R"({"op": "fill", "slot": 2, "port": 2, "model": "xfp", "lower": "06 00",
           "pages": {"1": "0B 0C"}})");
    select(0);
    EXPECT_TRUE(rd(0x52, 0, 2).empty());  // no cage selected
    select(1);
    EXPECT_EQ((bytes{0x03, 0x04}), rd(0x52, 0, 2));
    // Each module area answers at two addresses: 0x50 and 0x52 give A0h, 0x51 and 0x53 give A2h.
    EXPECT_EQ((bytes{0x03, 0x04}), rd(0x50, 0, 2));
    EXPECT_EQ((bytes{0x11, 0x22}), rd(0x53, 0, 2));
    EXPECT_EQ(1, wr(0x51, 130, {0x77}));  // a user byte of A2h
    // The write is acknowledged though it changes nothing, so the result alone does not show that
    // a byte was stored; the read after it does.
    EXPECT_EQ(1, wr(0x50, 0, {0x99}));    // A0h is read-only
    EXPECT_EQ((bytes{0x03}), rd(0x50, 0, 1));
    EXPECT_EQ((bytes{0x77}), rd(0x51, 130, 1));
    // Byte 127 chooses what bytes 128 to 255 show, so offset 128 now gives the first byte of page
    // 2.
    EXPECT_EQ(1, wr(0x51, 127, {2}));     // page 02h
    EXPECT_EQ((bytes{0xA5, 0xA6}), rd(0x51, 128, 2));
    select(2);
    EXPECT_TRUE(rd(0x51, 0, 1).empty());  // an XFP has no A2h
    EXPECT_EQ((bytes{0x06}), rd(0x50, 0, 1));
    // The part was described with page 1 alone. A selected page that is missing reads 0xFF and
    // does not refuse the transfer.
    EXPECT_EQ((bytes{0xFF}), rd(0x50, 128, 1));  // page 00h is not there
    EXPECT_EQ(1, wr(0x50, 127, {1}));
    EXPECT_EQ((bytes{0x0B, 0x0C}), rd(0x50, 128, 2));
}

TEST_F(Cages, StatusShowsPresenceAndChangesUntilAcknowledged)
{
    sim_cage *cage = sim_test_card_cage(SLOT, 1);
    ASSERT_NE(nullptr, cage);
    EXPECT_EQ((bytes{0x40, 0x40}), rd(CONTROLLER, REG_STATUS, 2));  // empty, module definition 4
    ok(R"({"op": "fill", "slot": 2, "port": 1, "model": "gbic", "a0": "01"})");
    cage->tx_fail = true;
    // Compared with the empty cage's 0x40, bit 7 marks a change and 0x05 comes from the module and
    // its transmit fault. Writing 0x80 back clears the mark and leaves the state, 0x45.
    EXPECT_EQ((bytes{0xC5}), rd(CONTROLLER, REG_STATUS, 1));
    EXPECT_EQ(1, wr(CONTROLLER, REG_STATUS, {0x80}));
    EXPECT_EQ((bytes{0x45}), rd(CONTROLLER, REG_STATUS, 1));
    EXPECT_EQ(1, wr(CONTROLLER, REG_LED, {0x05}));
    EXPECT_EQ(0x05, cage->leds);
    select(1);
    EXPECT_TRUE(rd(0x53, 0, 1).empty());  // a GBIC has no A2h

    // A fault empties the cage after two more transfers.
    ok(R"({"op": "fault", "device": "slot 2/cage1-a0", "kind": "empty", "count": 2})");
    EXPECT_EQ(1u, rd(0x52, 0, 1).size());
    EXPECT_EQ(1u, rd(0x52, 0, 1).size());
    EXPECT_TRUE(rd(0x52, 0, 1).empty());
    EXPECT_EQ((bytes{0xC0}), rd(CONTROLLER, REG_STATUS, 1));
    // The fault has already taken the module out, so asking to empty the cage again is refused
    // with a reason.
    std::string reply = sim_control_request(R"({"op": "empty", "slot": 2, "port": 1})");
    EXPECT_NE(std::string::npos, reply.find("cage 1 is empty")) << reply;
}

// Writes over the control channel reach bytes that are read-only for the host, and they follow the
// page selected in the module just as host transfers do.
TEST_F(Cages, ControlChannelReadsAndSetsThePagesTheHostSees)
{
    ok(R"({"op": "fill", "slot": 2, "port": 1, "model": "sfp", "a0": "03 04", "a2": "11 22"})");
    ok(R"({"op": "fill", "slot": 2, "port": 2, "model": "xfp", "lower": "06 00", "pages": {"1": "0B 0C"}})");
    // Bytes the host may not write, set as the part itself would.
    ok(R"({"op": "write", "device": "slot 2/cage1-a2", "offset": 112, "bytes": "80 40"})");
    ok(R"({"op": "write", "device": "slot 2/cage1-a0", "offset": 1, "bytes": "05"})");
    // Selects page 1 first, so the write to offset 129 changes that page's second byte and 0B 0C
    // becomes 0B 0D.
    ok(R"({"op": "write", "device": "slot 2/cage2-a0", "offset": 127, "bytes": "01"})");
    ok(R"({"op": "write", "device": "slot 2/cage2-a0", "offset": 129, "bytes": "0D"})");
    select(1);
    EXPECT_EQ((bytes{0x80, 0x40}), rd(0x51, 112, 2));
    EXPECT_EQ((bytes{0x03, 0x05}), rd(0x50, 0, 2));
    select(2);
    EXPECT_EQ((bytes{0x0B, 0x0D}), rd(0x50, 128, 2));
    std::string reply = sim_control_request(R"({"op": "read", "device": "slot 2/cage1-a2", "offset": 112, "len": 2})");
    EXPECT_NE(std::string::npos, reply.find("\"bytes\":\"80 40\"")) << reply;

    // Page 9 does not exist in this part. The second refused row depends on it being selected, so
    // this has to come before the loop.
    ok(R"({"op": "write", "device": "slot 2/cage2-a0", "offset": 127, "bytes": "09"})");
    struct {
        const char *name;
        const char *line;
        const char *error;
    } refused[] = {
        {"past byte 255", R"({"op": "write", "device": "slot 2/cage1-a2", "offset": 255, "bytes": "01 02"})",
         "run past byte 255"},
        {"a page the part lacks", R"({"op": "write", "device": "slot 2/cage2-a0", "offset": 128, "bytes": "00"})",
         "no byte 128 in its selected page"},
    };
    for (const auto &r : refused) {
        SCOPED_TRACE(r.name);
        std::string answer = sim_control_request(r.line);
        EXPECT_NE(std::string::npos, answer.find(r.error)) << answer;
    }
    ok(R"({"op": "empty", "slot": 2, "port": 1})");
    // The device name stays known after the module is gone; the error speaks of the empty cage.
    reply = sim_control_request(R"({"op": "read", "device": "slot 2/cage1-a0", "offset": 0, "len": 1})");
    EXPECT_NE(std::string::npos, reply.find("the cage is empty")) << reply;
}

TEST(PluggableDescription, PagesAreCheckedAndModelsKnown)
{
    // Page numbers are object keys written in decimal, and 256 is one past the highest that the
    // one-byte page select can hold.
    struct {
        const char *name;
        const char *text;
        const char *error;  // null: accepted
    } cases[] = {
        {"QSFP with two pages", R"({"port": 1, "model": "qsfp", "lower": "0D", "pages": {"0": "0D", "3": "11"}})",
         nullptr},
        {"page number out of range", R"({"port": 1, "model": "xfp", "pages": {"256": "00"}})",
         "is not a page number"},
        {"pages not an object", R"({"port": 1, "model": "sfp", "a2_pages": ["00"]})", "must be an object"},
        {"unknown model", R"({"port": 1, "model": "cfp"})", "is not a known pluggable model"},
        {"parameter of another model", R"({"port": 1, "model": {"name": "gbic", "diagnostics": 0}})",
         "has no parameter"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sim_pluggable_desc d;
        std::string error;
        int rc = sim_pluggable_parse(c.text, &d, &error);
        if (!c.error) {
            EXPECT_EQ(0, rc) << error;
            // The count belongs to the one accepted row. Another accepted row would need two pages
            // as well, or a count of its own.
            EXPECT_EQ(2u, d.pages.size());
        } else {
            EXPECT_NE(0, rc);
            EXPECT_NE(std::string::npos, error.find(c.error)) << error;
        }
    }
}

// A channel written by the host takes effect after a delay counted in reads, not in time, so the
// test needs no clock.
TEST_F(Cages, TunableModulesTakeAChannelAndTune)
{
    ok(R"({"op": "fill", "slot": 2, "port": 1, "model": {"name": "xfp", "tunable": 1, "tune_reads": 2}})");
    select(1);
    EXPECT_EQ((bytes{0x00, 0xBF, 0x13, 0x88, 0x00, 0xC4, 0x03, 0xE8, 0x01, 0xF4}), rd(0x50, 60, 10));
    // Without a password the channel is not taken.
    EXPECT_EQ(2, wr(0x50, 112, {0x00, 0x05}));
    // In these four bytes the second is the status and the last two are the channel. The write
    // returned 2, yet the channel is still 1.
    EXPECT_EQ((bytes{0x00, 0x00, 0x00, 0x01}), rd(0x50, 110, 4));
    // The password goes to bytes 123 to 126. After it the same channel write is accepted.
    EXPECT_EQ(4, wr(0x50, 123, {1, 2, 3, 4}));
    EXPECT_EQ(2, wr(0x50, 112, {0x00, 0x05}));
    // With tune_reads at 2, two reads show status 0x04 and channel 1; the third shows the status
    // clear and channel 5. An additional read of this area in between would shift the sequence.
    EXPECT_EQ((bytes{0x00, 0x04, 0x00, 0x01}), rd(0x50, 110, 4));  // tuning, the old channel
    EXPECT_EQ((bytes{0x00, 0x04, 0x00, 0x01}), rd(0x50, 110, 4));
    EXPECT_EQ((bytes{0x00, 0x00, 0x00, 0x05}), rd(0x50, 110, 4));
    EXPECT_NE((bytes{1, 2, 3, 4}), rd(0x50, 123, 4));  // the password is write-only

    ok(R"({"op": "fill", "slot": 2, "port": 2, "model": {"name": "sfp", "tunable": 1, "tune_reads": 1}})");
    select(2);
    // Using at() makes an empty result throw and fail the test instead of reading past the vector.
    EXPECT_EQ(0x0D, rd(0x50, 0, 1).at(0));
    // The SFP keeps its tuning registers in page 2 of A2h, so the page has to be selected before
    // the channel at 144 and the status at 168 can be reached.
    EXPECT_EQ(1, wr(0x51, 127, {0x02}));
    EXPECT_EQ(2, wr(0x51, 144, {0x00, 0x03}));
    // The one read allowed by tune_reads sees the tuning bit 0x10; the next read of the status
    // finds it clear.
    EXPECT_EQ(0x10, rd(0x51, 168, 2).at(1));
    EXPECT_EQ((bytes{0x00, 0x03}), rd(0x51, 144, 2));
    EXPECT_EQ(0x00, rd(0x51, 168, 2).at(1));
}

TEST_F(Cages, SpecialSfps)
{
    ok(R"({"op": "fill", "slot": 2, "port": 1, "model": {"name": "sfp", "quirk": 3, "crc": 128}})");
    ok(R"({"op": "fill", "slot": 2, "port": 2, "model": {"name": "sfp", "quirk": 2}})");
    select(1);
    EXPECT_TRUE(rd(0x20, 0, 1).empty());  // no control register on an HD-SDI SFP
    EXPECT_EQ((bytes{0x00, 0xB0, 0xC5}), rd(0x50, 37, 3));
    EXPECT_EQ((bytes{0x04, 0x03}), rd(0x50, 98, 2));
    // The crc parameter, 128, shows here as 0x80. Writing the same bit back clears it.
    EXPECT_EQ(0x80, rd(0x53, 127, 1).at(0));
    EXPECT_EQ(1, wr(0x53, 127, {0x80}));
    EXPECT_EQ(0x00, rd(0x53, 127, 1).at(0));
    // The part the model makes carries a serial number and date code, its
    // extended area never blank, with its sum.
    bytes ext = rd(0x50, 64, 32);
    ASSERT_EQ(32u, ext.size());
    // The area starts at byte 64, so these are bytes 68 to 91: 16 characters of serial number and
    // 8 of date code, both padded with spaces.
    EXPECT_EQ("SIM0000001      261201  ", std::string(ext.begin() + 4, ext.begin() + 28));
    uint8_t sum = 0;
    // Byte 95 holds the sum of bytes 64 to 94, cut to 8 bits.
    for (size_t i = 0; i < 31; i++)
        sum = static_cast<uint8_t>(sum + ext[i]);
    EXPECT_EQ(sum, ext[31]);
    select(2);
    // The control register at 0x20 exists on the part in cage 2 and sits behind the cage selection
    // like the module's memories, so it vanishes when no cage is selected.
    EXPECT_EQ(1, wr(0x20, 0, {0x5A}));
    EXPECT_EQ(bytes{0x5A}, rd(0x20, 0, 1));
    select(0);
    EXPECT_TRUE(rd(0x20, 0, 1).empty());
}

}  // namespace
