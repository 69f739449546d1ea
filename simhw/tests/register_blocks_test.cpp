// Register blocks of the module models against transfers from outside:
// offsets below -1 and spans that would wrap around are refused before
// any register is touched, and a refused transfer leaves the chassis
// serving.
#include "simhw/chassis.h"
#include "simhw/modules/altera.h"
#include "simhw/modules/asbt.h"
#include "simhw/modules/fc.h"
#include "simhw/modules/s3an.h"
#include "simhw/modules/vx520_pe.h"
#include "simhw/modules/vx520_qsfp.h"
#include "simhw/modules/vx520_voa.h"
#include "simhw/modules/vx520_zq16.h"
#include "simhw/control.h"
#include "simhw/simhw.h"
#include "simhw/slots.h"
#include "libbuslink/hwport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// The comma expression calls sim_private_ipc while the program's globals are being set up, before
// the tests run. The value itself means nothing; the void casts in the tests just mark the
// variable as used.
const bool blocks_own_ipc = (sim_private_ipc(), true);

struct shape {
    const char *name;
    int32_t offset;
    uint32_t len;
    // True where the device has to move the full length, false where it has to return -1.
    bool answered;
};

// A transfer's data: the span it names when that is small, else one byte
// (a refused transfer must not touch it).
bytes buffer_for(const shape &s)
{
    return bytes(s.len <= 4096 ? s.len : 1, 0x5A);
}

// Calls the device directly and not through the driver, so that the block's own range check is
// tested; the bus has a check of its own that would hide a missing one. The size must be at least
// 2, or the second row's offset would turn negative.
void check_shapes(sim_device *dev, size_t size, bool no_offset_reads)
{
    const uint32_t n = static_cast<uint32_t>(size);
    // For a block of 256 registers the first three rows are 255 for one byte, 254 for two, and 255
    // for two, which needs register 256. In the wrapping row 16 + 0xFFFFFFF8 comes to 8 in 32
    // bits, so a check on the sum alone would accept it. The highest offset does the same to a
    // signed sum.
    const shape shapes[] = {
        {"the last register", static_cast<int32_t>(n - 1), 1, true},
        {"the last two registers", static_cast<int32_t>(n - 2), 2, true},
        {"one past the end", static_cast<int32_t>(n - 1), 2, false},
        {"offset -2", -2, 1, false},
        // Broke: -3 + 4 wrapped to 1 in 32 bits and indexed 4 GiB away.
        {"offset -3, four bytes", -3, 4, false},
        {"offset -65535", -65535, 4, false},
        {"the lowest offset", INT32_MIN, 4, false},
        {"a length that wraps", 16, 0xFFFFFFF8u, false},
        {"the highest offset", INT32_MAX, 2, false},
    };
    for (const shape &s : shapes) {
        // Reads and writes have to keep the same limits, so each shape is tried both ways.
        for (bool write : {false, true}) {
            SCOPED_TRACE(std::string(s.name) + (write ? " (write)" : " (read)"));
            bytes data = buffer_for(s);
            sim_xfer x = {TARGET_BACKPLANE, 0x23, s.offset, write ? I2C_F_WRITE : 0u, s.len};
            int rc = write ? dev->write(x, data.data()) : dev->read(x, data.data());
            EXPECT_EQ(s.answered ? static_cast<int>(s.len) : -1, rc);
        }
    }
    // Offset -1 stands for a transfer without an offset and is not one of the refused negatives.
    // The flag leaves this step out for a block where the table does not ask for such reads.
    if (no_offset_reads) {
        bytes data(2);
        sim_xfer x = {TARGET_BACKPLANE, 0x23, -1, 0, 2};
        EXPECT_EQ(2, dev->read(x, data.data()));
    }
}

TEST(RegisterBlocks, RefuseOffsetsBelowMinusOneAndSpansPastTheEnd)
{
    (void)blocks_own_ipc;
    // A size of 0 means that the size is taken from the block's own register storage.
    struct {
        const char *name;
        std::shared_ptr<sim_device> dev;
        size_t size;
        bool no_offset_reads;
    } blocks[] = {
        {"asbt", std::make_shared<sim_asbt_block>(), SIM_ASBT_REGS, true},
        {"s3an", std::make_shared<sim_s3an_block>(0x24, false, 0), 0, true},
        {"altera", std::make_shared<sim_altera_block>(0), 0, true},
        {"fc", std::make_shared<sim_fc_card>(0, 2), 256, false},
        {"vx520_pe", std::make_shared<sim_vx520_pe_block>(true, 1), 0, true},
    };
    for (auto &b : blocks) {
        SCOPED_TRACE(b.name);
        size_t size = b.size;
        // The cast is not checked at run time, so a row may leave its size at 0 only if its device
        // derives from sim_asbt_block. Others have to state their size, as fc does.
        if (!size)
            size = static_cast<sim_asbt_block *>(b.dev.get())->regs.size();
        check_shapes(b.dev.get(), size, b.no_offset_reads);
    }
}

// The 33-byte bridge frame that once ended simchassis asked slot 4's asbt
// block for four bytes at offset 0xFFFFFFFD.
TEST(RegisterBlocks, TheDefaultChassisRefusesANegativeOffsetAndServesOn)
{
    (void)blocks_own_ipc;
    sim_begin();
    ASSERT_EQ(0, i2c_sim_driver.probe());
    sim_chassis_desc desc;
    sim_chassis_default(&desc);
    std::vector<std::string> unplaced;
    sim_chassis_build(desc, &unplaced);
    // The address is asked for by slot, so the test does not depend on how slots map to addresses.
    const uint32_t asbt = sim_slot_controller(4);
    for (uint32_t flags : {0u, I2C_F_WRITE}) {
        SCOPED_TRACE(flags ? "write" : "read");
        bytes data(4, 0);
        // The flag marks the offset as a real one. The value -3 has the same 32 bits as
        // 0xFFFFFFFD.
        i2c_cmd c = {flags | I2C_F_OFFSET, asbt, -3, 4, TARGET_BACKPLANE, data.data()};
        EXPECT_EQ(-1, i2c_sim_driver.access(&c));
    }
    bytes reg(1, 0);
    i2c_cmd c = {I2C_F_OFFSET, asbt, 0, 1, TARGET_BACKPLANE, reg.data()};
    // Register 0 of the same block still answers after both refusals.
    EXPECT_EQ(1, i2c_sim_driver.access(&c));

    // A memory took an offset below -1 for none; the bus refuses it for every device.
    sim_attach(sim_target(TARGET_RTC), 0x57, sim_regfile(16));
    c = {I2C_F_OFFSET, 0x57, -2, 1, TARGET_RTC, reg.data()};
    EXPECT_EQ(-1, i2c_sim_driver.access(&c));
    // The last of the 16 registers, with nothing else changed in the command: this shows that the
    // memory is there and that the offset alone caused the refusal.
    c.offset = 15;
    EXPECT_EQ(1, i2c_sim_driver.access(&c));
    sim_end();
}

// The control channel's hand reaches register blocks and the sensor, not
// only memories.
TEST(RegisterBlocks, TheControlChannelReadsAndWritesTheUnitsAndTheModulesRegisters)
{
    (void)blocks_own_ipc;
    sim_begin();
    sim_chassis_desc desc;
    std::string error;
    // Slot 3 gets a module besides the management slot, so the test covers the unit's own
    // controller and sensor as well as a module's controller.
    ASSERT_EQ(0, sim_chassis_parse(R"({"chassis": {"kind": "sbt", "board_id": 554, "slots": 4},
                                       "management_slot": 1,
                                       "slots": [{"slot": 3, "board_id": 65279}]})",
                                   &desc, &error))
        << error;
    std::vector<std::string> unplaced;
    sim_chassis_build(desc, &unplaced);
    // The message is evaluated only when the check fails, so unplaced[0] is not read from an empty
    // list.
    ASSERT_TRUE(unplaced.empty()) << unplaced[0];
    // Uses EXPECT because the lambda returns the reply, which ASSERT would not allow. After a
    // refused request the test goes on.
    auto ok = [](const std::string &line) {
        std::string reply = sim_control_request(line);
        EXPECT_NE(std::string::npos, reply.find("\"ok\":true")) << line << ": " << reply;
        return reply;
    };
    // Two bytes from offset 201 fill registers 201 and 202. The values are checked in the model
    // itself, so a fault shared by the channel's read and write could not hide.
    ok(R"({"op": "write", "device": "controller", "offset": 201, "bytes": "40 41"})");
    EXPECT_EQ(0x40, sim_zq_block()->regs[201]);
    EXPECT_EQ(0x41, sim_zq_block()->regs[202]);
    ok(R"({"op": "write", "device": "sensor", "offset": 0, "bytes": "F6 80"})");
    EXPECT_EQ(0xF6, sim_zq_sensor()->bytes[0]);
    ok(R"({"op": "write", "device": "slot 3/controller", "offset": 228, "bytes": "A3"})");
    EXPECT_EQ(0xA3, sim_vx520_pe_of(3)->regs[228]);
    std::string reply = ok(R"({"op": "read", "device": "slot 3/controller", "offset": 228, "len": 1})");
    EXPECT_NE(std::string::npos, reply.find("\"bytes\":\"A3\"")) << reply;
    // The second byte would need register 256, so the control channel refuses the span as the bus
    // does.
    reply = sim_control_request(R"({"op": "write", "device": "slot 3/controller", "offset": 255, "bytes": "01 02"})");
    EXPECT_NE(std::string::npos, reply.find("\"ok\":false")) << reply;
    sim_end();
}


// What an attenuator or a QSFP module keeps off its register map (the
// attenuators' settings, the persistent page, the I2C master's page) is
// named for the control channel, so that a setting shows there.
TEST(RegisterBlocks, ModulesShowWhatTheyKeepOffTheRegisterMap)
{
    sim_begin();
    sim_chassis_desc desc;
    std::string error;
    ASSERT_EQ(0, sim_chassis_parse(R"({"chassis": {"kind": "sbt", "board_id": 1, "slots": 16},
                                       "management_slot": 16,
                                       "slots": [{"slot": 2, "board_id": 676}, {"slot": 14, "board_id": 683}]})",
                                   &desc, &error))
        << error;
    std::vector<std::string> unplaced;
    sim_chassis_build(desc, &unplaced);
    ASSERT_TRUE(unplaced.empty()) << unplaced[0];
    const std::string devices = sim_control_request(R"({"op": "devices"})");
    // The third and fourth bytes, 2 and 5, are the ones the first row expects to read back at
    // offset 10.
    const uint8_t tx_channel3[SIM_VOA_COMMAND_BYTES] = {0x81, 3, 2, 5, 15};
    // Each row changes the module's own storage by a direct call or assignment, then expects the
    // change to show through the control channel under the device's name.
    struct {
        const char *device;
        uint32_t offset;
        std::function<void()> set;
        const char *bytes;
    } cases[] = {
        {"slot 14/attenuators", 10, [&] { sim_vx520_voa_of(14)->command(tx_channel3); }, "02 05"},
        {"slot 2/persistent", 36, [] { sim_qsfp40_of(2)->persist[36] = 0x5A; }, "5A"},
        {"slot 2/i2c-master", 201, [] { sim_qsfp40_of(2)->i2c_regs[201] = 3; }, "03"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.device);
        // The search includes the closing quote, so a longer name with the same beginning does not
        // count as a match.
        EXPECT_NE(devices.find(std::string("\"name\":\"") + c.device + "\""), std::string::npos) << devices;
        const std::string read = R"({"op": "read", "device": ")" + std::string(c.device) +
                                 R"(", "offset": )" + std::to_string(c.offset) + R"(, "len": 2})";
        // Read before the change, so that a value already in place cannot pass for the new
        // setting.
        const std::string before = sim_control_request(read);
        c.set();
        const std::string after = sim_control_request(read);
        EXPECT_NE(before, after);
        // The searched text has no closing quote: two bytes are read, and rows that give one byte
        // compare just the first.
        EXPECT_NE(after.find(std::string("\"bytes\":\"") + c.bytes), std::string::npos) << after;
    }
    sim_end();
}

}  // namespace
