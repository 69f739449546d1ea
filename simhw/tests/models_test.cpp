/*
 * Runs the simulated bus as a host would: it attaches model devices to a target's bus, sends
 * transfers through i2c_sim_driver, and compares the bytes and return codes, at times also the
 * model's own storage. The fixture brackets each of its tests with sim_begin and sim_end, because
 * devices, faults and the transfer log live in the simulation and not in the test objects. The
 * last test leaves that path and works one level lower: it writes FPGA registers through the
 * hwport window, waits on the interrupt port, and looks for the results in the engine's buffers.
 */
#include "simhw/simhw.h"
#include "libbuslink/hwport.h"
#include "libmgmtbus/mgmtbus.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// The helpers are static and hold nothing, so whatever one transfer leaves for the next
// (multiplexer setting, memory pointer, pending faults) is kept by the simulation between SetUp
// and TearDown.
class SimBoard : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim_begin();
        // A fatal failure here skips the test body, while TearDown still runs and ends the
        // simulation.
        ASSERT_EQ(i2c_sim_driver.probe(), 0);
    }
    void TearDown() override { sim_end(); }

    // Passes on the driver's result unchanged: the number of bytes moved, or a negative value. The
    // data is a reference because a read fills it in place.
    static int xfer(uint32_t target, uint32_t dev, int32_t offset, bytes &data, bool write)
    {
        i2c_cmd c = {write ? I2C_F_WRITE : 0u, dev, offset, static_cast<uint32_t>(data.size()), target,
                     data.data()};
        return i2c_sim_driver.access(&c);
    }
    // Cuts the result to the bytes that really moved, so a short transfer shows as a shorter
    // vector. A refused transfer gives an empty one, which is what comparisons with bytes{} look
    // for.
    static bytes rd(uint32_t target, uint32_t dev, int32_t offset, size_t n)
    {
        bytes b(n);
        int rc = xfer(target, dev, offset, b, false);
        if (rc < 0)
            return {};
        b.resize(static_cast<size_t>(rc));
        return b;
    }
    // Takes its bytes by value, since xfer needs a buffer it can modify and callers pass literals.
    static int wr(uint32_t target, uint32_t dev, int32_t offset, bytes b)
    {
        return xfer(target, dev, offset, b, true);
    }
};

TEST_F(SimBoard, EepromOffsetsAndPaging)
{
    struct eeprom_case {
        const char *name;
        bool offset16;
        int32_t write_offset;
        bytes written;       // for offset -1 it starts with the address bytes
        int32_t read_offset;
        bytes expected;
    };
    // In the wrapping row the 8-byte page runs from 0x08 to 0x0F: 1 and 2 land at 0x0E and 0x0F,
    // then 3 and 4 go to 0x08 and 0x09, and the untouched bytes between read 0xFF. Reads have no
    // page limit: from 0xFE the third byte comes from 0x00. With 16-bit addressing the leading
    // bytes 0x01, 0x02 form offset 0x102, high byte first.
    const eeprom_case cases[] = {
        {"8-bit offset", false, 0x10, {1, 2, 3}, 0x10, {1, 2, 3}},
        {"write wraps inside its page", false, 0x0E, {1, 2, 3, 4}, 0x08, {3, 4, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2}},
        {"read runs across pages and wraps at the end", false, 0xFE, {7, 8}, 0xFE, {7, 8, 0xFF}},
        {"address bytes without offset, 8-bit", false, -1, {0x20, 5, 6}, 0x20, {5, 6}},
        {"address bytes without offset, 16-bit", true, -1, {0x01, 0x02, 9}, 0x102, {9}},
        {"16-bit offset", true, 0x7F0, {1, 2}, 0x7F0, {1, 2}},
    };
    for (const eeprom_case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new memory for each row, so that bytes stored by an earlier row cannot satisfy a later
        // one.
        sim_attach(sim_target(TARGET_BACKPLANE), 0x50, sim_eeprom(c.offset16 ? 2048 : 256, c.offset16, 8));
        // Address bytes sent as data count in the result, so the expected value is the full size
        // of what was written.
        EXPECT_EQ(wr(TARGET_BACKPLANE, 0x50, c.write_offset, c.written), static_cast<int>(c.written.size()));
        EXPECT_EQ(rd(TARGET_BACKPLANE, 0x50, c.read_offset, c.expected.size()), c.expected);
    }
    // An address-only write sets the pointer that a read without offset uses.
    sim_attach(sim_target(TARGET_BACKPLANE), 0x50, sim_eeprom(256, false, 8));
    // Stores 1 and 2 at 0x40 and 0x41. The next write carries the address alone, which puts the
    // pointer back on the first of them without changing either.
    EXPECT_EQ(wr(TARGET_BACKPLANE, 0x50, -1, {0x40, 1, 2}), 3);
    EXPECT_EQ(wr(TARGET_BACKPLANE, 0x50, -1, {0x40}), 1);
    EXPECT_EQ(rd(TARGET_BACKPLANE, 0x50, -1, 2), (bytes{1, 2}));
}

TEST_F(SimBoard, RegisterFileNacksPastItsEnd)
{
    auto regs = sim_regfile(16);
    sim_attach(sim_target(TARGET_PROXY), 0x20, regs);
    EXPECT_EQ(wr(TARGET_PROXY, 0x20, 14, {1, 2}), 2);
    EXPECT_EQ(regs->bytes[15], 2);
    // Register 15 is the last of 16, so the second byte has no place and the whole write is
    // refused. The read below still finds 2 in register 15, not 1, which shows that nothing was
    // stored before the refusal.
    EXPECT_EQ(wr(TARGET_PROXY, 0x20, 15, {1, 2}), -1);
    EXPECT_EQ(rd(TARGET_PROXY, 0x20, 12, 4), (bytes{0, 0, 1, 2}));
    // Registers 13 to 16 would be needed. A read that does not fit is refused as a whole, not
    // shortened.
    EXPECT_EQ(rd(TARGET_PROXY, 0x20, 13, 4), bytes{});
    EXPECT_EQ(rd(TARGET_PROXY, 0x21, 0, 1), bytes{});  // nobody at 0x21
}

// The control byte is a mask with one bit for each channel: 0x02 opens buses[1] and 0x20 opens
// buses[5]. The two parts have different first bytes, so the answer at 0x50 tells which channel is
// open.
TEST_F(SimBoard, MultiplexerShowsEnabledChannels)
{
    auto mux = std::make_shared<sim_mux>();
    sim_attach(sim_target(TARGET_BACKPLANE), 0x70, mux);
    sim_sfp a, b;
    a.a0->bytes[0] = 0x03;
    a.a2->bytes[0] = 0x5A;
    b.a0->bytes[0] = 0x0D;
    sim_plug_sfp(&mux->buses[1], a);
    sim_plug_sfp(&mux->buses[5], b);
    // Before the first control write no channel is open, so the parts behind the multiplexer do
    // not answer.
    EXPECT_EQ(rd(TARGET_BACKPLANE, 0x50, 0, 1), bytes{});
    EXPECT_EQ(wr(TARGET_BACKPLANE, 0x70, -1, {0x02}), 1);
    EXPECT_EQ(rd(TARGET_BACKPLANE, 0x70, -1, 1), bytes{0x02});
    EXPECT_EQ(rd(TARGET_BACKPLANE, 0x50, 0, 1), bytes{0x03});
    EXPECT_EQ(rd(TARGET_BACKPLANE, 0x51, 0, 1), bytes{0x5A});
    EXPECT_EQ(wr(TARGET_BACKPLANE, 0x70, -1, {0x20}), 1);
    EXPECT_EQ(rd(TARGET_BACKPLANE, 0x50, 0, 1), bytes{0x0D});
}

TEST_F(SimBoard, FaultsAndLog)
{
    auto regs = sim_regfile(32);
    sim_attach(sim_target(TARGET_RTC), 0x68, regs);
    regs->bytes[4] = 0x44;
    // The faults are used up in turn. Two refusals take the first read and the write, the scripted
    // bytes wait for the third transfer, where the short fault cuts AB CD to AB, and the fourth
    // reaches the registers again.
    sim_nack(TARGET_RTC, 0x68, 2);
    sim_script_read(TARGET_RTC, 0x68, {0xAB, 0xCD});
    sim_short(TARGET_RTC, 0x68, 1, 1);
    // Makes log[0] the first transfer below, which the indices further down rely on.
    sim_log_clear();
    EXPECT_EQ(rd(TARGET_RTC, 0x68, 4, 2), bytes{});      // NACK
    EXPECT_EQ(wr(TARGET_RTC, 0x68, 4, {9}), -1);         // NACK
    EXPECT_EQ(rd(TARGET_RTC, 0x68, 4, 2), bytes{0xAB});  // scripted, cut short
    EXPECT_EQ(rd(TARGET_RTC, 0x68, 4, 2), (bytes{0x44, 0}));
    auto log = sim_log();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[1].flags, I2C_F_WRITE);
    // A refused write is logged with the byte it tried to send, and its result is the -1 the
    // caller got.
    EXPECT_EQ(log[1].bytes, bytes{9});
    EXPECT_EQ(log[1].result, -1);
    EXPECT_EQ(log[2].result, 1);
    EXPECT_EQ(log[3].kind, 'I');
    EXPECT_EQ(log[3].dev, 0x68u);
    EXPECT_EQ(log[3].offset, 4);
    EXPECT_EQ(log[3].len, 2u);
    EXPECT_EQ(log[3].target, TARGET_RTC);
    EXPECT_EQ(log[3].bytes, (bytes{0x44, 0}));
}

// Two modules' loaders share one backplane address, each answering while
// its module selects it: a fault for one slot's device leaves the other's.
TEST_F(SimBoard, AFaultForASlotsDeviceSparesTheOtherSlots)
{
    // The placement conditions capture this by reference and see its new value at the next
    // transfer, so an assignment is enough to hand the address to the other loader. It has to
    // outlive the transfers below.
    uint32_t selected = 8;
    auto loader8 = sim_regfile(4), loader12 = sim_regfile(4);
    loader8->bytes[0] = 8;
    loader12->bytes[0] = 12;
    sim_place(sim_target(TARGET_BACKPLANE), 0x58, {loader8, "loader", 8, [&] { return selected == 8; }});
    sim_place(sim_target(TARGET_BACKPLANE), 0x58, {loader12, "loader", 12, [&] { return selected == 12; }});
    // Bound to slot 8. The count of -1 does not run out: the fault still refuses the second read
    // of that loader further down.
    sim_nack(TARGET_BACKPLANE, 0x58, -1, 8);
    EXPECT_EQ(rd(TARGET_BACKPLANE, 0x58, 0, 1), bytes{});
    selected = 12;
    EXPECT_EQ(rd(TARGET_BACKPLANE, 0x58, 0, 1), bytes{12});
    // Clearing for slot 12 must not touch slot 8's fault, so the next read is still refused.
    sim_faults_clear(TARGET_BACKPLANE, 0x58, 12);
    selected = 8;
    EXPECT_EQ(rd(TARGET_BACKPLANE, 0x58, 0, 1), bytes{});
    // A fault of the address acts on whichever answers; clearing the
    // address clears the slot's too.
    sim_nack(TARGET_BACKPLANE, 0x58, 1);
    sim_faults_clear(TARGET_BACKPLANE, 0x58);
    EXPECT_EQ(rd(TARGET_BACKPLANE, 0x58, 0, 1), bytes{8});
    selected = 12;
    // A count of one with no slot given: it takes the next transfer, whichever loader answers, and
    // the one after gets through.
    sim_nack(TARGET_BACKPLANE, 0x58, 1);
    EXPECT_EQ(rd(TARGET_BACKPLANE, 0x58, 0, 1), bytes{});
    EXPECT_EQ(rd(TARGET_BACKPLANE, 0x58, 0, 1), bytes{12});
}

TEST_F(SimBoard, ChannelNumberMultiplexerShowsOneChannel)
{
    // Four channels with 0x04 as the enable bit. Unlike the mask type, the low bits hold a channel
    // number: 0x06 is enable plus 2, and 0x05 is enable plus 1, where nothing is attached.
    auto mux = std::make_shared<sim_mux_select>(4, 0x04);
    auto behind = sim_regfile(4);
    behind->bytes[0] = 0x5A;
    sim_attach(&mux->buses[2], 0x51, behind);
    sim_attach(sim_target(TARGET_BACKPLANE), 0x71, mux);
    struct mux_case {
        const char *name;
        uint8_t control;
        bool answers;
    };
    const mux_case cases[] = {
        {"channel 2 enabled", 0x06, true},
        {"channel 2 without the enable bit", 0x02, false},
        {"another channel", 0x05, false},
        {"off", 0x00, false},
    };
    for (const mux_case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(wr(TARGET_BACKPLANE, 0x71, -1, {c.control}), 1);
        // The multiplexer answers at its own address whatever channel it shows, even when off.
        EXPECT_EQ(rd(TARGET_BACKPLANE, 0x71, -1, 1), bytes{c.control});
        EXPECT_EQ(rd(TARGET_BACKPLANE, 0x51, 0, 1), c.answers ? bytes{0x5A} : bytes{});
    }
}

TEST_F(SimBoard, BankedWordsBehindASelectWord)
{
    // Three banks of four words, 12 bits kept in each. Words travel high byte first, so FA BC is
    // stored as 0x0ABC.
    auto dev = std::make_shared<sim_banked>(3, 4, 12);
    sim_attach(sim_target(TARGET_BACKPLANE), 0x22, dev);
    // Bank 1 selected, two words stored from word 0; 12 bits kept.
    EXPECT_EQ(wr(TARGET_BACKPLANE, 0x22, -1, {0x00, 0x01, 0xFA, 0xBC, 0x01, 0x23}), 6);
    EXPECT_EQ(dev->banks[1][0], 0x0ABCu);
    EXPECT_EQ(rd(TARGET_BACKPLANE, 0x22, -1, 4), (bytes{0x0A, 0xBC, 0x01, 0x23}));
    // The offset counts words, not bytes, and applies to the bank selected last.
    EXPECT_EQ(wr(TARGET_BACKPLANE, 0x22, 3, {0x0F, 0xFF}), 2);  // word 3 of the selected bank
    EXPECT_EQ(rd(TARGET_BACKPLANE, 0x22, 3, 2), (bytes{0x0F, 0xFF}));
    EXPECT_EQ(wr(TARGET_BACKPLANE, 0x22, -1, {0x00, 0x03}), -1);  // no bank 3
    EXPECT_EQ(rd(TARGET_BACKPLANE, 0x22, 3, 4), bytes{});        // past the bank
    EXPECT_EQ(wr(TARGET_BACKPLANE, 0x22, -1, {0x00, 0x02}), 2);
    // Bank 2 was not written. Zeros here show that the stores went to bank 1 alone.
    EXPECT_EQ(rd(TARGET_BACKPLANE, 0x22, -1, 2), (bytes{0x00, 0x00}));
}

// The log once grew with every transfer for as long as a chassis ran.
TEST_F(SimBoard, LogKeepsOnlyTheNewestEntries)
{
    auto regs = sim_regfile(32);
    sim_attach(sim_target(TARGET_RTC), 0x68, regs);
    sim_log_clear();
    // Ten more transfers than the log holds, so the entries for i from 0 to 9 drop out and the
    // oldest left has offset 10. The mask keeps offsets inside the 32 registers.
    for (int i = 0; i < static_cast<int>(SIM_LOG_DEFAULT) + 10; i++)
        EXPECT_EQ(rd(TARGET_RTC, 0x68, i & 31, 1).size(), 1u);
    auto log = sim_log();
    ASSERT_EQ(log.size(), SIM_LOG_DEFAULT);
    EXPECT_EQ(log.front().offset, 10);
    EXPECT_EQ(log.back().offset, static_cast<int32_t>((SIM_LOG_DEFAULT + 9) & 31));

    // A lower limit trims the log at once and keeps the newest entries. Of the four reads that
    // follow, the one at offset 1 is pushed out, and a limit of 0 keeps nothing.
    sim_log_limit(3);
    EXPECT_EQ(sim_log().size(), 3u);
    EXPECT_EQ(sim_log().back().offset, log.back().offset);
    for (int32_t off : {1, 2, 3, 4})
        EXPECT_EQ(rd(TARGET_RTC, 0x68, off, 1).size(), 1u);
    log = sim_log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log.front().offset, 2);
    sim_log_limit(0);
    EXPECT_EQ(rd(TARGET_RTC, 0x68, 5, 1).size(), 1u);
    EXPECT_TRUE(sim_log().empty());
}

TEST_F(SimBoard, SpiChipsSlotAndVersion)
{
    auto chip = sim_regfile(64);
    sim_spi_chip(2, chip);
    uint8_t out[3] = {1, 2, 3}, in[3] = {};
    spi_cmd w = {2, SPI_F_WRITE, 8, 3, out};
    spi_cmd r = {2, 0, 8, 3, in};
    // No chip is placed at number 5, so this transfer has to fail.
    spi_cmd none = {5, 0, 0, 1, in};
    EXPECT_EQ(i2c_sim_driver.spi(&w), 3);
    EXPECT_EQ(i2c_sim_driver.spi(&r), 3);
    EXPECT_EQ(in[2], 3);
    EXPECT_EQ(i2c_sim_driver.spi(&none), -1);
    EXPECT_EQ(sim_log().back().kind, 'S');
    sim_set_slot(9);
    EXPECT_EQ(i2c_sim_driver.slot(), 8);  // the register counts from 0
    char v[64];
    EXPECT_STREQ(i2c_sim_driver.version(v, sizeof v), "simulated bus, slot 9");
}

}  // namespace

// ---- the management FPGA's engine, driven through its registers ----

namespace {

// Writes one byte through the window port, looked up afresh on each call. The test calls it after
// sim_engine_begin.
void reg_write(uint32_t addr, uint8_t v)
{
    const fpga_window_port *w = hwport_fpga();
    w->write(w->ctx, addr, 1, v);
}

TEST(SimEngine, RegistersBehaveAsTheHardware)
{
    sim_begin();
    sim_engine_begin();
    auto eeprom = sim_eeprom(256, false, 8);
    // The last two bytes and the first one, so that a 3-byte read from 0xFE has to wrap in the
    // memory and in the engine's buffer alike.
    eeprom->bytes[0xFE] = 0x0A;
    eeprom->bytes[0xFF] = 0x0B;
    eeprom->bytes[0x00] = 0x0C;
    sim_attach(sim_target(TARGET_RTC), 0x50, eeprom);
    const nmtirq_port *irq = hwport_nmtirq();
    ASSERT_NE(irq, nullptr);
    int fd = irq->open(irq->ctx);
    uint16_t mask = 0x0700;
    ASSERT_EQ(irq->ioctl(irq->ctx, fd, NMTIRQ_SET_MASK, &mask), 0);

    // 3 bytes at offset 0xFE from the RTC bus (channel 4) land in the
    // buffer at 0xFE, 0xFF, 0x00.
    reg_write(0x10, 0x41);
    reg_write(0x34, 0x00);
    reg_write(0x35, 0xFE);
    reg_write(0x36, 0x00);
    reg_write(0x37, 3);
    // The device address sits above the read bit: 0x50 becomes 0xA1.
    reg_write(0x33, 0x50 << 1 | 1);
    // This write starts the transfer from the values set above, so it comes last.
    reg_write(0x30, 0x80);
    EXPECT_EQ(sim_fpga_peek(0x30, 1) & 0x40, 0x40u);  // busy until done
    ASSERT_EQ(irq->wait(irq->ctx, fd, 1000), 1);
    uint8_t status[2];
    ASSERT_EQ(irq->read(irq->ctx, fd, status, 2), 2);
    EXPECT_EQ(status[0], 0x01);  // ACK
    EXPECT_EQ(sim_fpga_peek(0x30, 1) & 0x40, 0u);
    // The buffer begins at 0x400 and is indexed by the device offset. Two bytes peeked together
    // read high byte first.
    EXPECT_EQ(sim_fpga_peek(0x4FE, 2), 0x0A0Bu);
    EXPECT_EQ(sim_fpga_peek(0x400, 1), 0x0Cu);
    EXPECT_EQ(irq->read(irq->ctx, fd, status, 2), -1);  // acknowledged

    // Nobody at the address: NACK and device-id error.
    reg_write(0x33, 0x51 << 1 | 1);
    // Target, offset and length are still those of the first transfer; the device address alone
    // was changed.
    reg_write(0x30, 0x80);
    ASSERT_EQ(irq->wait(irq->ctx, fd, 1000), 1);
    ASSERT_EQ(irq->read(irq->ctx, fd, status, 2), 2);
    EXPECT_EQ(status[0], 0x06);

    // The SPI engine serves the host only once it has granted the request.
    auto chip = sim_regfile(256);
    chip->bytes[0x10] = 0x77;
    sim_spi_chip(0, chip);
    reg_write(0x41, 0x10);
    reg_write(0x47, 1);
    sim_log_clear();
    // A start without the grant is dropped, not kept for later, so the same write is repeated once
    // the grant is there.
    reg_write(0x40, 0x83);
    for (const sim_log_entry &e : sim_log())
        EXPECT_EQ(e.kind, 'F');  // the register writes, no SPI transfer
    // Bit 0 asks for the engine, and bit 1 in the value read back is the grant.
    reg_write(0x0C, 0x01);
    EXPECT_EQ(sim_fpga_peek(0x0C, 1), 0x03u);
    reg_write(0x40, 0x83);
    // SPI data has its own buffer at 0x200, again indexed by the address, here 0x10.
    EXPECT_EQ(sim_fpga_peek(0x210, 1), 0x77u);
    EXPECT_EQ(sim_fpga_peek(0x40, 1) & 0x40, 0u);
    close(fd);
    sim_end();
}

}  // namespace
