// The channel-monitor engine against the monitor module's model in slot 3:
// the transfer and command bytes on the bus, the channel grid and the
// readings of a scan, the busy wait's faults and time-out, counts above the
// reply's room, a reply that never comes, and the read-only copy's rows.
#include "sbtd/slots/optical/osa.h"

#include "libhearth/clock.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/csl/write_table.h"
#include "sbtd/slots/tests/module_kit.h"
#include "simhw/modules/vx520_osa.h"
#include "testclock.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The tests call the engine's functions directly on the record that the driver attached to port 2,
// and compare the result with the bus log, the model's state and the rows in the record. Plug-in
// lays the channel rows from the module's start wavelength, and each successful poll then fills in
// their readings and timestamp. Commands travel through a shared memory window: the bytes are
// written to it, a transfer is started, and the reply is read back in blocks. Bus log and text log
// are cleared just before the step under test, since the plug-in has already left traffic in both.
constexpr int32_t OSA_TEST_SLOT = 3;
constexpr uint32_t OSA_TEST_PEM = 0x58;

// start() has to run before the helpers below, as they filter the log by the bus address in mon.
class OsaEngine : public ModuleKitTest<sim_osa_block, sim_vx520_osa_of> {
protected:
    void start(const std::string &params = "")
    {
        // Cleared before the module starts, so that lines written during the plug-in can be
        // counted by a test afterwards.
        testlog::clear();
        start_module(OSA_TEST_SLOT, 586, "vx520_osa", params, "");
        if (HasFatalFailure())
            return;
        mon = to_port(port(2))->osa;
        ASSERT_NE(mon, nullptr);
        // The engine's transfers run with the port's path open, as its
        // driver keeps it.
        ASSERT_EQ(con_open(port(2), CON_ID_REGS), 0);
    }

    // Writes of the transfer command, in order.
    std::vector<std::vector<uint8_t>> transfer_commands()
    {
        std::vector<std::vector<uint8_t>> out;
        // Register 203 starts a transfer, so these writes show direction, address and length of
        // each one in the order they were made.
        for (const sim_log_entry &e : sim_log())
            if (e.kind == 'I' && (e.flags & I2C_F_WRITE) && e.dev == mon->address && e.offset == 203)
                out.push_back(e.bytes);
        return out;
    }

    // PEM transfers: written bytes, or the length of each read.
    std::vector<std::vector<uint8_t>> pem_writes()
    {
        std::vector<std::vector<uint8_t>> out;
        for (const sim_log_entry &e : sim_log())
            if (e.kind == 'I' && (e.flags & I2C_F_WRITE) && e.dev == OSA_TEST_PEM)
                out.push_back(e.bytes);
        return out;
    }

    std::vector<uint8_t> written(uint32_t reg)
    {
        std::vector<uint8_t> out;
        // Takes single-byte writes alone; a block write that starts at the same register is not
        // mixed in. The list keeps repeats, so comparing it with one value also proves that the
        // register was written once.
        for (const sim_log_entry &e : sim_log())
            if (e.kind == 'I' && (e.flags & I2C_F_WRITE) && e.dev == mon->address && e.offset == static_cast<int32_t>(reg) &&
                e.bytes.size() == 1)
                out.push_back(e.bytes[0]);
        return out;
    }

    osa_record *mon = nullptr;
};

TEST_F(OsaEngine, CommandsAndRepliesCrossTheWindowInTheProcessorsByteOrder)
{
    start();
    sim_log_clear();
    const uint8_t payload[] = {0x01, 0x02, 0x03, 0x04};
    ASSERT_EQ(osa_command(mon, OSA_CMD_FLAGS, payload, sizeof payload, nullptr, 0), 0);
    std::vector<std::vector<uint8_t>> pem = pem_writes(), xfer = transfer_commands();
    ASSERT_FALSE(pem.empty());
    ASSERT_FALSE(xfer.empty());
    // Eight bytes cross the window: four of header, then the payload unchanged.
    EXPECT_EQ(pem[0], (std::vector<uint8_t>{0x04, 0x03, 0x00, 0x08, 0x01, 0x02, 0x03, 0x04}));
    EXPECT_EQ(xfer[0], (std::vector<uint8_t>{0x08, 0x00, 0x02, 0xC0, 0x01}));
    EXPECT_EQ(m->flags, 0x01) << "the payload reaches the processor in the caller's order";
    // Reading a status word.
    EXPECT_NE(std::find(xfer.begin(), xfer.end(), std::vector<uint8_t>{0x04, 0x00, 0x01, 0xE0, 0x01}), xfer.end());

    // The scan reply: one transfer of 1023 words, then 16 PEM blocks.
    sim_log_clear();
    std::vector<uint8_t> reply(OSA_WORK_SIZE);
    ASSERT_EQ(osa_command(mon, OSA_CMD_RESULTS, nullptr, 0, reply.data(), OSA_WORK_SIZE), 0);
    std::vector<sim_log_entry> log = sim_log();
    // Finds the transfer that fetches the reply. Block and read counts start from there, because
    // the command and its status checks use the same window earlier in the log.
    auto at = std::find_if(log.begin(), log.end(), [](const sim_log_entry &e) {
        return e.offset == 203 && e.bytes == std::vector<uint8_t>{0x00, 0x00, 0xFF, 0xE3, 0x01};
    });
    ASSERT_NE(at, log.end());
    std::vector<uint32_t> blocks, reads;
    for (auto e = at; e != log.end(); ++e) {
        if (e->dev == mon->address && e->offset == 208 && (e->flags & I2C_F_WRITE))
            blocks.push_back(e->bytes[0]);
        if (e->dev == OSA_TEST_PEM && !(e->flags & I2C_F_WRITE))
            reads.push_back(e->len);
        // Sixteen reads complete the reply; later traffic must not be counted.
        if (reads.size() == 16)
            break;
    }
    std::vector<uint32_t> want(16, 256);
    // 1023 words are 4092 bytes, that is 15 blocks of 256 and a last one of 252.
    want[15] = 252;
    EXPECT_EQ(reads, want);
    ASSERT_EQ(blocks.size(), 16u);
    EXPECT_EQ(blocks[15], 15u);
}

TEST_F(OsaEngine, PlugInLaysTheChannelGridFromTheStartWavelength)
{
    // Rows ascend in frequency, 100 GHz apart, so row 39 is the start wavelength's channel and row
    // 0 lies 39 * 100 GHz below it: 196100000 - 3900000 = 192200000. A start of 52900 is 1529.00
    // nm, about 196.0709 THz, and is laid as 196070000, which falls between grid points and so
    // gets band 2.
    struct {
        const char *name, *params;
        int32_t row;
        uint32_t nominal, band, number;
    } cases[] = {
        {"top row on the grid", "", 39, 196100000, 1, 61},
        {"next row", "", 38, 196000000, 1, 60},
        {"bottom row", "", 0, 192200000, 1, 22},
        {"between grid points", R"(, "start": 52900)", 39, 196070000, 2, 60},
        {"between grid points, bottom", R"(, "start": 52900)", 0, 192170000, 2, 21},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        start(c.params);
        ASSERT_EQ(mon->nchannels, 40);
        EXPECT_EQ(mon->port.channels, 40u);
        const OsaChannelRow &r = mon->channels[c.row];
        EXPECT_EQ(r.ifindex, 103002u);
        EXPECT_EQ(r.frequency_nominal, c.nominal);
        EXPECT_EQ(r.band, c.band);
        EXPECT_EQ(r.number, c.number);
        // Each case needs a plug-in of its own, since the grid is laid there; the module is taken
        // down before the next start().
        TearDown();
    }
}

TEST_F(OsaEngine, GridBandsAndNumbers)
{
    struct {
        int32_t ghz;
        uint32_t band, number;
    } cases[] = {{180100, 3, 1}, {180150, 4, 2}, {190099, 4, 0}, {190100, 1, 1},
                 {190150, 2, 1}, {200099, 2, 100}, {200100, 0, 101}, {180099, 0, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ghz);
        uint32_t band = 9, number = 9;
        osa_grid_channel(c.ghz, &band, &number);
        EXPECT_EQ(band, c.band);
        EXPECT_EQ(number, c.number);
    }
}

TEST_F(OsaEngine, APollReadsEachChannelByTheScansDataKind)
{
    start();
    // Set after the plug-in, and taken off each reading: -1234 * 10 - 500 = -12840.
    mon->port.attenuation = 500;
    struct {
        const char *name;
        uint8_t kind;
        sim_osa_channel ch;
        uint32_t status, frequency;
        int32_t power, osnr;
    } cases[] = {
        // Single precision: double would give 196100425.
        {"kind 2", 2, {52877, -1234, 2500}, 2, 196100416, -12840, 25000},
        {"kind 0", 0, {529, -1234, 2500}, 2, 196070928, -12840, 25000},
        {"kind 1", 1, {5288, -1234, 2500}, 2, 196096576, -12840, 25000},
        {"kind 3", 3, {8770, -1234, 2500}, 2, 147770544, -12840, 25000},
        {"an undefined kind", 7, {52877, -1234, 2500}, 2, 0, -12840, 25000},
        {"no OSNR", 2, {52877, -1234, 0}, 1, 0, -100000, 0},
        {"no power", 2, {52877, 0, 2500}, 1, 0, -100000, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testlog::clear();
        m->reply_kind = c.kind;
        m->channels[0] = c.ch;
        osa_poll(mon, 77);
        const OsaChannelRow &r = mon->channels[39];  // entry 0: the highest frequency
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.timestamp, 77u);
        EXPECT_EQ(r.frequency_oper, c.frequency);
        EXPECT_EQ(r.rx_power_oper, c.power);
        EXPECT_EQ(r.osnr_oper, c.osnr);
        // The complaint must appear for the undefined kind and for no other.
        EXPECT_EQ(testlog::contains("err!!"), c.kind > 3);
    }
    // The spectrum: powers since the plug-in, wavelengths from it.
    ASSERT_EQ(mon->nspectrum, 8);
    EXPECT_EQ(mon->spectrum[1].wavelength, (52877u + 40) * 10 + 1000000);
    EXPECT_EQ(mon->spectrum[1].rx_power, -30500);
    EXPECT_EQ(mon->spectrum[1].timestamp, 77u);
}

TEST_F(OsaEngine, APemRequestAboveItsSizeMakesNoTransfer)
{
    start();
    // One byte more than the window, so the oversized requests still name a buffer that is large
    // enough.
    std::vector<uint8_t> buf(OSA_PEM_SIZE + 1);
    sim_log_clear();
    testlog::clear();
    EXPECT_EQ(osa_write_pem(mon, buf.data(), 4097), -1);
    EXPECT_EQ(osa_read_pem(mon, buf.data(), 4097), -1);
    EXPECT_TRUE(sim_log().empty());
    EXPECT_TRUE(testlog::contains("PEM is only 4096 bytes, request write of 4097 bytes!"));
    EXPECT_TRUE(testlog::contains("PEM is only 4096 bytes, request read of 4097 bytes!"));
    // A length of zero succeeds without touching the bus, unlike the oversized ones.
    EXPECT_EQ(osa_write_pem(mon, buf.data(), 0), 0);
    EXPECT_TRUE(sim_log().empty());
}

TEST_F(OsaEngine, TheBusyWaitClearsErrorsAndTimesOut)
{
    start();
    struct {
        const char *name;
        uint8_t error_bits;
        int rc;
        std::vector<uint8_t> cleared;
        const char *text;
    } cases[] = {
        {"GO ignored", 0x04, -1, {0x04}, "GO command ignored!"},
        {"watchdog", 0x08, -1, {0x18}, "Watchdog timeout."},
        {"both", 0x14, -1, {0x1C}, "Watchdog timeout."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        m->error_bits = c.error_bits;
        sim_log_clear();
        testlog::clear();
        EXPECT_EQ(osa_check_busy(mon), c.rc);
        EXPECT_EQ(written(207), c.cleared);
        EXPECT_TRUE(testlog::contains(c.text));
        EXPECT_EQ(m->error_bits, 0);
    }

    // From here on the three seconds of waiting pass in manual time.
    testclock::manual clock;
    m->busy_forever = true;
    int64_t before = clock_monotonic_ms();
    testlog::clear();
    // A time-out returns 1, while an error bit or a silent device returns -1, so a caller can tell
    // them apart.
    EXPECT_EQ(osa_check_busy(mon), 1);
    EXPECT_GE(clock_monotonic_ms() - before, 3000);
    EXPECT_LT(clock_monotonic_ms() - before, 3010);
    EXPECT_TRUE(testlog::contains("OCPM timeout! (byte = 01)"));
    m->busy_forever = false;

    sim_nack(TARGET_BACKPLANE, mon->address, 1);
    EXPECT_EQ(osa_check_busy(mon), -1);
    EXPECT_TRUE(testlog::contains("not responding?"));
}

TEST_F(OsaEngine, InitRestartsTheProcessor)
{
    start();
    int resets = m->resets;
    // Error bits left over from earlier work must not keep the restart from succeeding.
    m->error_bits = 0x18;
    sim_log_clear();
    ASSERT_EQ(osa_init(mon), 0);
    // Compared with the count taken before, because the plug-in may have reset the processor
    // already.
    EXPECT_EQ(m->resets, resets + 1);
    EXPECT_EQ(written(221), std::vector<uint8_t>{0});
    EXPECT_EQ(written(222), std::vector<uint8_t>{15});
    EXPECT_EQ(written(252), std::vector<uint8_t>{0xFF});
    EXPECT_EQ(written(207), std::vector<uint8_t>{0x14});
}

TEST_F(OsaEngine, CountsAboveTheReplysRoomAreCutToIt)
{
    // Both counts are more than one reply can carry. They are cut to what fits, with one log line
    // each, so that no row is parsed from beyond the buffer.
    start(R"(, "channels": 200, "present": 0, "points": 2000)");
    EXPECT_EQ(mon->nchannels, OSA_MAX_CHANNELS);
    EXPECT_EQ(mon->port.channels, 168u);
    EXPECT_EQ(mon->nspectrum, OSA_MAX_SPECTRUM);
    EXPECT_EQ(testlog::count("module reports 200 channels, the reply holds 168"), 1);
    EXPECT_EQ(testlog::count("module reports 2000 spectrum points, the reply holds 1534"), 1);
}

// "Return 0 in both cases" let a poll parse a stale buffer as fresh.
TEST_F(OsaEngine, AReplyThatNeverComesKeepsTheRows)
{
    start();
    osa_poll(mon, 5);
    ASSERT_EQ(mon->channels[39].status, 2u);
    OsaChannelRow before = mon->channels[39];

    // Lets the wait for the missing reply run out in manual time.
    testclock::manual clock;
    m->no_reply = true;
    // A new reading is put in place that must not show up until the module answers again.
    m->channels[0] = {52877, -999, 3000};
    // The fill value shows that a failed command leaves the caller's buffer alone.
    std::vector<uint8_t> reply(OSA_WORK_SIZE, 0xAB);
    EXPECT_EQ(osa_command(mon, OSA_CMD_RESULTS, nullptr, 0, reply.data(), OSA_WORK_SIZE), -1);
    EXPECT_EQ(reply[0], 0xAB);
    EXPECT_EQ(osa_poll(mon, 6), -1);
    // Timestamp and power both stay at the last good poll, so a reader can see the age of the
    // value.
    EXPECT_EQ(mon->channels[39].timestamp, 5u);
    EXPECT_EQ(mon->channels[39].rx_power_oper, before.rx_power_oper);

    m->no_reply = false;
    osa_poll(mon, 7);
    EXPECT_EQ(mon->channels[39].timestamp, 7u);
    // The first answered poll brings the new reading: -999 * 10 with no attenuation set.
    EXPECT_EQ(mon->channels[39].rx_power_oper, -9990);
}

TEST_F(OsaEngine, TheReadOnlyCopyHoldsChannelAndSpectrumRows)
{
    start();
    osa_record *copy = osa_dup_rows(mon);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->nchannels, 40);
    EXPECT_EQ(copy->nspectrum, 8);
    EXPECT_EQ(copy->port.channels, 40u);
    EXPECT_EQ(copy->spectrum[3].wavelength, mon->spectrum[3].wavelength);
    EXPECT_EQ(copy->channels[5].frequency_nominal, mon->channels[5].frequency_nominal);
    // The working buffer and the alarm state belong to the polling record and stay out of the
    // copy, which carries rows alone.
    EXPECT_EQ(copy->work, nullptr);
    EXPECT_EQ(copy->prev_status, nullptr);
    EXPECT_EQ(copy->alarms, nullptr);
    osa_clear_rows(copy);
    EXPECT_EQ(copy->nchannels, 0);
    EXPECT_EQ(copy->nspectrum, 0);
    // osa_free() releases what the record holds; the record itself is a separate allocation and
    // has to be freed after it.
    osa_free(copy);
    free(copy);

    publish_copy();
    // Counted in the published tree, which shows that publishing carries the rows over from the
    // live port.
    EXPECT_EQ(count_osa_spectrum(ro_tree), 8);
    EXPECT_EQ(count_osa_port(ro_tree), 1);
}

}  // namespace
