/*
 * Runs the tavnm I2C and SPI driver against a simulated FPGA and checks return values, the
 * simulator's transfer log, window registers and log text. The fixture starts the simulation,
 * attaches memories to the buses and probes, so a fixture test begins with an active driver and
 * cleared logs. Tests then arm a fault or poke a register, send a command through access() or
 * spi_access(), and compare what the simulator recorded. Simulator, driver and logs outlive a
 * single command, so the order of clearing, arming and accessing matters. The last test needs no
 * fixture and tries the interrupt helpers on a pipe.
 */
#include "libmgmtbus/mgmtbus.h"
#include "simhw/simhw.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <numeric>
#include <unistd.h>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// The comma expression runs sim_private_ipc() during static initialisation, ahead of any SetUp();
// the true only gives the constant a value.
const bool own_ipc = (sim_private_ipc(), true);

// The bits added to I2C_F_CRC select the packet size. CrcPath uses 0x30000 for 8 bytes, 0x40000
// for 32, 0x60000 for 256 and none for single bytes.
constexpr uint32_t CRC32B = I2C_F_CRC | 0x40000;  // CRC, 32-byte packets

class Tavnm : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so these memories start fresh and
    // nothing written by one test reaches the next.
    std::shared_ptr<sim_memory> rtc_eeprom = sim_eeprom(256, false, 8);
    std::shared_ptr<sim_memory> module = sim_regfile(256);  // CRC-capable interface at 0x58
    std::shared_ptr<sim_memory> spi_chip = sim_regfile(256);

    void SetUp() override
    {
        (void)own_ipc;
        // CrcPath finishes with CRC switched off, so the switch has to be set again here or later
        // tests would depend on the order they run in.
        crcI2cEnb(1);
        sim_begin();
        sim_engine_begin();
        sim_set_slot(5);
        sim_attach(sim_target(TARGET_RTC), 0x50, rtc_eeprom);
        sim_attach(sim_target(TARGET_SFP1), 0x58, module);
        sim_spi_chip(0, spi_chip);
        testlog::clear();
        // The list ends with a null pointer. The stub comes second and is the one left active when
        // the tavnm probe refuses, which is why the active driver is asserted as well as the
        // result.
        const i2c_driver *list[] = {&i2c_tavnm_driver, &i2c_stub_driver, nullptr};
        ASSERT_EQ(i2c_probe(list), 0);
        ASSERT_EQ(i2c_active_driver(), &i2c_tavnm_driver);
        // Drops what probing itself recorded, so tests can count transfers from zero.
        sim_log_clear();
        testlog::clear();
    }
    void TearDown() override
    {
        // Runs while the simulation is still up. After ProbeGivesUpOnAStuckEngine this is a second
        // i2c_fini() with no successful probe in between, so it has to tolerate that.
        i2c_fini();
        sim_drop_bus_sems();
        sim_end();
    }

    // The size of data is the transfer length, and reads fill data in place. Note that i2c_cmd
    // wants target after the length, while this helper takes it before dev.
    static int access(uint32_t flags, uint32_t target, uint32_t dev, int32_t offset, bytes &data)
    {
        i2c_cmd c = {flags, dev, offset, static_cast<uint32_t>(data.size()), target, data.data()};
        return i2c_access(&c);
    }
    // Returns copies of the entries of kind 'I', so the result stays valid after sim_log_clear().
    static std::vector<sim_log_entry> i2c_log()
    {
        std::vector<sim_log_entry> out;
        for (auto &e : sim_log())
            if (e.kind == 'I')
                out.push_back(e);
        return out;
    }
};

TEST_F(Tavnm, ProbeFindsTheEngine)
{
    EXPECT_EQ(sim_engine_irq_mask(), 0x0700);
    EXPECT_EQ(i2c_slot(), 4);  // chassis slot 5 counted from 0
    char v[64];
    EXPECT_STREQ(i2c_version(v, sizeof v), "VX520TAVNM (firmware 03.01)");
    i2c_fini();
    // These two bytes read 03 01 in FpgaTargetReachesTheWindow; with FF FF there the tavnm probe
    // refuses, yet i2c_probe() still returns 0 because the stub takes over.
    sim_fpga_poke(0x100, 2, 0xFFFF);
    const i2c_driver *list[] = {&i2c_tavnm_driver, &i2c_stub_driver, nullptr};
    ASSERT_EQ(i2c_probe(list), 0);
    EXPECT_EQ(i2c_active_driver(), &i2c_stub_driver);
    EXPECT_TRUE(testlog::contains("I2CRAW: did not find fpga nmt v3\n"));
}

TEST_F(Tavnm, ProbeGivesUpOnAStuckEngine)
{
    i2c_fini();
    sim_engine_stuck_busy(true);
    // Calls the driver's own probe, since i2c_probe() with the usual list would fall back to the
    // stub and hide the failure.
    EXPECT_EQ(i2c_tavnm_driver.probe(), -1);
    sim_end();
    sim_begin(0x8000);  // not the 64 KiB window
    EXPECT_EQ(i2c_tavnm_driver.probe(), -1);
    EXPECT_TRUE(testlog::contains("I2CRAW: map failed\n"));
}

TEST_F(Tavnm, ReadAtOffsetFEWrapsInTheBuffer)
{
    // XOR with a constant gives each cell a different value that never equals its own address, so
    // a wrong offset or an echoed address shows up.
    for (int i = 0; i < 256; i++)
        rtc_eeprom->bytes[i] = static_cast<uint8_t>(i ^ 0x5A);
    bytes b(3);
    ASSERT_EQ(access(I2C_F_OFFSET, TARGET_RTC, 0x50, 0xFE, b), 3);
    EXPECT_EQ(b, (bytes{0xFE ^ 0x5A, 0xFF ^ 0x5A, 0x00 ^ 0x5A}));
    // the engine's buffer holds them at 0xFE, 0xFF and 0x00
    EXPECT_EQ(sim_fpga_peek(0x4FE, 2), 0xA4A5u);
    // The engine's buffer starts at 0x400 and is indexed by device offset. The third byte has
    // offset 0xFE + 2 = 0x100, which wraps to index 0 instead of running on to 0x500.
    EXPECT_EQ(sim_fpga_peek(0x400, 1), 0x5Au);
    EXPECT_EQ(sim_fpga_peek(0x10, 1), 0x41u);  // channel 4, enabled
}

TEST_F(Tavnm, PlainTransfers)
{
    auto regs = sim_regfile(16);
    sim_attach(sim_target(TARGET_RTC), 0x40, regs);
    struct plain_case {
        const char *name;
        uint32_t flags;
        uint32_t dev;
        int32_t offset;
        bytes data;
        int nack;        // transfers the device NACKs first
        int result;
        uint8_t mode;    // register 0x31 afterwards
    };
    const plain_case cases[] = {
        {"write with offset", I2C_F_WRITE, 0x40, 2, {1, 2}, 0, 2, 0x00},
        {"read with offset at 400 kHz, no stretching", I2C_F_400 | I2C_F_NO_STRETCH, 0x40, 2, {0, 0}, 0, 2, 0x44},
        {"write without offset", I2C_F_WRITE | I2C_F_25, 0x40, -1, {5, 7}, 0, 2, 0x0C},
        {"NACKed write without offset answers the length", I2C_F_WRITE, 0x40, -1, {5, 8}, 1, 2, 0x00},
        {"NACKed read fails", 0, 0x40, 0, {0}, 1, 0, 0x00},
        {"absent device", 0, 0x41, 0, {0}, 0, 0, 0x00},
        {"CRC flag to a plain device", I2C_F_WRITE | CRC32B, 0x40, 0, {3}, 0, 1, 0x00},
    };
    // Taken by value because access() needs a writable buffer and reads overwrite it. The cases
    // share regs and the engine, so a mode of 0x00 right after 0x0C also shows that speed bits do
    // not carry over.
    for (plain_case c : cases) {
        SCOPED_TRACE(c.name);
        sim_nack(TARGET_RTC, c.dev, c.nack);
        sim_log_clear();
        EXPECT_EQ(access(c.flags, TARGET_RTC, c.dev, c.offset, c.data), c.result);
        EXPECT_EQ(sim_fpga_peek(0x31, 1), c.mode);
        auto log = i2c_log();
        // One transfer even for the NACKed and absent cases: plain accesses are not retried.
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].offset, c.offset);
        EXPECT_EQ(log[0].flags & I2C_F_CRC, 0u);
    }
    EXPECT_EQ(regs->bytes[2], 1);
    // Still 7 and not 8: the NACKed write of {5, 8} answered 2 but never reached the register.
    EXPECT_EQ(regs->bytes[5], 7);  // the first byte without offset is the register pointer
}

TEST_F(Tavnm, CrcWriteInPackets)
{
    struct crc_case {
        int pec_failures;
        int result;
        const char *log_text;
    };
    // A packet gets four tries. Three PEC failures still end in success, while a fourth gives up
    // and makes the whole write return 0, not the bytes sent so far.
    const crc_case cases[] = {
        {0, 100, nullptr},
        {2, 100, "DID: 58, I2c crc ok\n"},
        {3, 100, "DID: 58, I2c crc ok\n"},
        {4, 0, "DID: 58, I2c crc error retransmit  Give up 4\n"},
    };
    bytes data(100);
    std::iota(data.begin(), data.end(), 1);
    for (const crc_case &c : cases) {
        SCOPED_TRACE(c.pec_failures);
        // Without this, bytes left by the previous case could satisfy the comparison at the end;
        // the data runs from 1 to 100, so a cleared cell never matches.
        std::fill(module->bytes.begin(), module->bytes.end(), 0);
        sim_pec_fail(TARGET_SFP1, 0x58, c.pec_failures);
        sim_log_clear();
        testlog::clear();
        bytes d = data;
        EXPECT_EQ(access(I2C_F_WRITE | I2C_F_OFFSET | CRC32B, TARGET_SFP1, 0x58, 0x10, d), c.result);
        if (c.log_text) {
            EXPECT_TRUE(testlog::contains(c.log_text));
        }
        EXPECT_EQ(testlog::count("I2c crc error retransmit  21  Write, try#"), c.pec_failures);
        auto log = i2c_log();
        // 100 bytes need 32 + 32 + 32 + 4, so four packets plus one transfer per retry: three
        // failures make 7. On giving up, the four entries are all tries of the first packet.
        ASSERT_EQ(log.size(), static_cast<size_t>(c.result ? 4 + c.pec_failures : 4));
        std::vector<std::pair<int32_t, uint32_t>> packets;
        for (auto &e : log) {
            EXPECT_TRUE(e.flags & I2C_F_CRC);
            if (e.result >= 0)
                packets.push_back({e.offset, e.len});
        }
        if (c.result) {
            EXPECT_EQ(packets, (std::vector<std::pair<int32_t, uint32_t>>{
                                   {0x10, 32}, {0x30, 32}, {0x50, 32}, {0x70, 4}}));
            EXPECT_TRUE(std::equal(data.begin(), data.end(), module->bytes.begin() + 0x10));
        }
    }
}

TEST_F(Tavnm, CrcPath)
{
    for (int i = 0; i < 256; i++)
        module->bytes[i] = static_cast<uint8_t>(i);
    struct crc_path_case {
        const char *name;
        uint32_t flags;
        int32_t offset;
        uint32_t len;
        int nack;
        bool caps;
        int enable;
        int result;
        size_t transfers;
        bool crc;
    };
    // 20 bytes in 8-byte packets take 8 + 8 + 4, three transfers. The NACK case would need two
    // packets but stops after one, because a NACK is not retried as a PEC failure is. Without FPGA
    // support or with CRC off, the 40 bytes go out as one plain transfer.
    const crc_path_case cases[] = {
        {"read in 8-byte packets", CRC32B - 0x10000, 0x20, 20, 0, true, 1, 20, 3, true},
        {"256-byte packets: one", I2C_F_CRC | 0x60000, 0, 200, 0, true, 1, 200, 1, true},
        {"1-byte packets", I2C_F_CRC, 0xFC, 3, 0, true, 1, 3, 3, true},
        {"NACK fails the packet", CRC32B, 0, 40, 1, true, 1, 0, 1, true},
        {"without offset", CRC32B, -1, 4, 0, true, 1, 0, 0, true},
        {"FPGA without CRC", CRC32B, 0, 40, 0, false, 1, 40, 1, false},
        {"CRC switched off", CRC32B, 0, 40, 0, true, 0, 40, 1, false},
    };
    for (const crc_path_case &c : cases) {
        SCOPED_TRACE(c.name);
        // Poked after the probe, so the driver must look at this capability bit at access time for
        // the case without CRC to pass.
        sim_fpga_poke(0x2E, 1, c.caps ? 0x10 : 0);
        crcI2cEnb(c.enable);
        sim_nack(TARGET_SFP1, 0x58, c.nack);
        sim_log_clear();
        bytes b(c.len);
        EXPECT_EQ(access(c.flags, TARGET_SFP1, 0x58, c.offset, b), c.result);
        auto log = i2c_log();
        EXPECT_EQ(log.size(), c.transfers);
        for (auto &e : log)
            EXPECT_EQ((e.flags & I2C_F_CRC) != 0, c.crc);
        // Each module register holds its own address, so byte i must equal offset + i. Failed
        // cases have result 0 and skip the loop.
        for (uint32_t i = 0; c.result && i < c.len; i++)
            ASSERT_EQ(b[i], static_cast<uint8_t>(c.offset + i)) << i;
    }
    EXPECT_TRUE(testlog::contains("WARNING CRC+ no addressable, shouldn't be here!!!!!!!\n"));
    EXPECT_TRUE(testlog::contains("i2c Error (non crc - could be DID error 2) - upper level should retry\n"));
}

TEST_F(Tavnm, SfpPagesOnTheirChannels)
{
    // Both modules answer at 0x50 and 0x51, so only the multiplexer channel tells them apart;
    // different values at the same offsets expose a wrong channel.
    sim_sfp first, second;
    first.a0->bytes[20] = 'A';
    first.a2->bytes[96] = 0x21;
    second.a0->bytes[20] = 'B';
    second.a2->bytes[96] = 0x42;
    sim_plug_sfp(sim_target(TARGET_SFP1), first);
    sim_plug_sfp(sim_target(TARGET_SFP2), second);
    struct page_case {
        uint32_t target, dev;
        int32_t offset;
        uint8_t value, mux;
    };
    const page_case cases[] = {
        {TARGET_SFP1, 0x50, 20, 'A', 0x61},
        {TARGET_SFP1, 0x51, 96, 0x21, 0x61},
        {TARGET_SFP2, 0x50, 20, 'B', 0x71},
        {TARGET_SFP2, 0x51, 96, 0x42, 0x71},
        {TARGET_BACKPLANE, 0x50, 20, 0, 0x00},  // multiplexer off: not there
    };
    for (const page_case &c : cases) {
        SCOPED_TRACE(testing::Message() << "target " << c.target << " dev " << c.dev);
        bytes b(1);
        // A value of 0 marks the case where nothing answers: the access returns 0 and the zeroed
        // buffer must stay untouched.
        EXPECT_EQ(access(I2C_F_OFFSET, c.target, c.dev, c.offset, b), c.value ? 1 : 0);
        EXPECT_EQ(b[0], c.value);
        EXPECT_EQ(sim_fpga_peek(0x10, 1), c.mux);
    }
}

TEST_F(Tavnm, HungEngineAndLostInterrupt)
{
    bytes b(2);
    sim_engine_drop_irq(1);
    EXPECT_EQ(access(0, TARGET_RTC, 0x50, 0, b), 0);
    EXPECT_TRUE(testlog::contains("I2CRAW: i2c irq timeout, bus hung?\n"));
    // Only one interrupt was dropped, so this access must work without a new probe: a timeout may
    // not leave the engine or its locks held.
    EXPECT_EQ(access(0, TARGET_RTC, 0x50, 0, b), 2);

    sim_engine_stuck_busy(true);
    sim_log_clear();
    EXPECT_EQ(access(0, TARGET_RTC, 0x50, 0, b), 0);
    EXPECT_TRUE(testlog::contains("I2CRAW: i2c busy, bus hung?\n"));
    EXPECT_TRUE(i2c_log().empty());  // the hung engine started nothing
}

TEST_F(Tavnm, AutoStopReads)
{
    bytes b(2);
    EXPECT_EQ(access(I2C_F_AUTO_STOP, TARGET_RTC, 0x50, 0, b), 2);
    sim_fpga_poke(0x39, 1, 0xFF);
    // The log names registers in decimal: 0x39 is data(57) and 0x3D is the first of cnt(61,62).
    // With these values the same read that just returned 2 returns 0.
    sim_fpga_poke(0x3D, 1, 2);
    EXPECT_EQ(access(I2C_F_AUTO_STOP, TARGET_RTC, 0x50, 0, b), 0);
    EXPECT_TRUE(testlog::contains("autostop says failed, but counter did not run out\n"));
    EXPECT_TRUE(testlog::contains("autostop len=02, ctrl(48)=82, data(57)=ff, cnt(61,62)=002\n"));
}

TEST_F(Tavnm, RefusesWhatTheEngineCannotDo)
{
    bytes big(257), one(1);
    // Built by hand because access() takes its pointer from a vector; here the length is 1 with no
    // buffer.
    i2c_cmd nodata = {0, 0x50, 0, 1, TARGET_RTC, nullptr};
    EXPECT_EQ(access(0, TARGET_RTC, 0x50, 0, big), -1);
    EXPECT_EQ(access(0, TARGET_RTC, 0x50, 256, one), -1);
    EXPECT_EQ(access(0, TARGET_RTC, 0x50, -2, one), -1);
    EXPECT_EQ(i2c_access(&nodata), -1);
    // Refusals answer -1 before anything reaches the bus, unlike failed transfers, which answer 0.
    // Lengths up to 256 and offsets up to 255 are accepted, and -1 is the only negative offset,
    // meaning none.
    EXPECT_TRUE(i2c_log().empty());
    bytes full(256);
    EXPECT_EQ(access(I2C_F_OFFSET, TARGET_RTC, 0x50, 0, full), 256);
}

TEST_F(Tavnm, FpgaTargetReachesTheWindow)
{
    bytes b(2);
    EXPECT_EQ(access(0, TARGET_FPGA, 0, 0x100, b), 2);
    EXPECT_EQ(b, (bytes{0x03, 0x01}));
    // Two bytes from 0xFFFF would cross the end of the 64 KiB window. The expected value is -3 as
    // a signed int, distinct from the -1 of other refusals.
    EXPECT_EQ(access(0, TARGET_FPGA, 0, 0xFFFF, b), static_cast<int>(0xFFFFFFFDu));
}

TEST_F(Tavnm, Spi)
{
    uint8_t out[4] = {1, 2, 3, 4}, in[4] = {};
    spi_cmd w = {0, SPI_F_WRITE, 0x10, 4, out};
    spi_cmd r = {0, 0, 0x10, 4, in};
    EXPECT_EQ(spi_access(&w), 4);
    EXPECT_EQ(spi_chip->bytes[0x13], 4);
    EXPECT_EQ(spi_access(&r), 4);
    EXPECT_EQ(in[3], 4);
    EXPECT_EQ(sim_fpga_peek(0x0C, 1) & 1, 0u);  // engine released

    // Pauses are counted: after two pauses and one resume, a read leaves the request bit set, and
    // only after the second resume does a read clear it.
    spi_cmd pause = {0, SPI_F_PAUSE_POLL, 0, 0, nullptr};
    spi_cmd resume = {0, SPI_F_RESUME_POLL, 0, 0, nullptr};
    EXPECT_EQ(spi_access(&pause), 0);
    EXPECT_EQ(spi_access(&pause), 0);
    EXPECT_EQ(spi_access(&resume), 0);
    EXPECT_EQ(spi_access(&r), 4);
    EXPECT_EQ(sim_fpga_peek(0x0C, 1) & 1, 1u);  // still paused: stays requested
    EXPECT_EQ(spi_access(&resume), 0);
    EXPECT_EQ(spi_access(&r), 4);
    EXPECT_EQ(sim_fpga_peek(0x0C, 1) & 1, 0u);

    EXPECT_EQ(spi_access(&resume), -1);  // no pause outstanding
    spi_cmd pause_len = {0, SPI_F_PAUSE_POLL, 0, 1, in};
    EXPECT_EQ(spi_access(&pause_len), -1);
    spi_cmd too_far = {0, 0, 0x100, 4, in};
    EXPECT_EQ(spi_access(&too_far), -1);

    sim_engine_spi_stuck(true);
    EXPECT_EQ(spi_access(&r), -1);
    EXPECT_TRUE(testlog::contains("I2CRAW: SPI engine not granted\n"));
}

// ---- interrupt helpers on a plain descriptor ----

TEST(NmtIrq, HelpersOnADescriptor)
{
    int p[2];
    // The pipe stands in for the interrupt device. Its read end must not block, or reading it
    // while empty would hang the test.
    ASSERT_EQ(pipe2(p, O_NONBLOCK), 0);
    // The 0xEE filler shows that a timed-out read leaves the caller's status bytes alone.
    uint8_t st[2] = {0xEE, 0xEE};
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(block_read_irq(p[0], 10, st), -1);
    auto waited = std::chrono::steady_clock::now() - t0;
    // The lower bound sits 1 ms under the timeout to allow for timer rounding; the upper one is
    // loose so a busy machine does not fail it.
    EXPECT_GE(waited, std::chrono::milliseconds(9));
    EXPECT_LT(waited, std::chrono::milliseconds(1000));
    EXPECT_EQ(st[0], 0xEE);

    uint8_t two[2] = {0x01, 0x00};
    ASSERT_EQ(write(p[1], two, 2), 2);
    EXPECT_EQ(block_read_irq(p[0], 10, st), 0);
    EXPECT_EQ(st[0], 0x01);
    ASSERT_EQ(write(p[1], two, 1), 1);
    EXPECT_EQ(read_irq_status(p[0], st), -1);  // not two bytes
    ASSERT_EQ(write(p[1], two, 2), 2);
    EXPECT_EQ(clear_irq_status(p[0]), 0);
    // With a timeout of 0 this returns at once, and 0 means no event, so the clear before it must
    // have consumed both bytes.
    EXPECT_EQ(wait_for_irq(p[0], 0), 0);
    EXPECT_EQ(clear_irq_status(p[0]), 0);  // nothing pending

    testlog::clear();
    uint16_t mask = 0;
    EXPECT_EQ(set_irq_mask(p[0], 0x0700), -1);
    EXPECT_EQ(get_irq_mask(p[0], &mask), -1);
    EXPECT_TRUE(testlog::contains("NMT-IRQ: setting mask: "));
    EXPECT_TRUE(testlog::contains("NMT-IRQ: getting mask: "));
    // close_irq() disposes of the read end, so only the write end is closed directly.
    close_irq(p[0]);
    close(p[1]);
    // Holds only on a host where /dev/misc/nmtirq cannot be opened.
    EXPECT_EQ(open_irq(), -1);
    EXPECT_TRUE(testlog::contains("NMT-IRQ: opening /dev/misc/nmtirq: "));
}

}  // namespace
