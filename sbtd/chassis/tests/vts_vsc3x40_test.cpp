// The VSC3x40 chip access and the 144-port Vitesse chassis against the
// kit's chassis FPGA with its Vitesse chips, in process: the register
// traffic of the chip window, connections through the core, the set-up,
// the supplies and the core's register debugging on these chips.
#include "sbtd/chassis/hd_lqd.h"
#include "sbtd/chassis/hd_lqd_144_vts_chas.h"
#include "sbtd/chassis/vts_vsc3x40.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/csl/metamib.h"
#include "simhw/control.h"
#include "simhw/modules/hd_lqd.h"
#include "simhw/modules/vsc3x40.h"
#include "kit_fixture.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One write of the chassis FPGA: its first register and the bytes.
struct vts_fpga_write {
    int32_t offset;
    std::vector<uint8_t> bytes;
    bool operator==(const vts_fpga_write &) const = default;
};

std::ostream &operator<<(std::ostream &os, const vts_fpga_write &w)
{
    os << w.offset << ":";
    for (uint8_t b : w.bytes)
        os << " " << std::hex << static_cast<int>(b) << std::dec;
    return os;
}

class Vts144 : public KitTest {
protected:
    void SetUp() override
    {
        build_kit(R"({"chassis": {"kind": "zbt", "board_id": 447, "slots": 6},
                      "management_slot": 5,
                      "slots": [{"slot": 1, "board_id": 386, "model": "zbt_module"}]})");
        if (HasFatalFailure())
            return;
        fpga = sim_hd_lqd_fpga_of_chassis();
        ASSERT_NE(fpga, nullptr);
        ASSERT_NE(fpga->vts, nullptr);
        start_daemon();
    }

    void TearDown() override
    {
        fpga.reset();
        KitTest::TearDown();
    }

    // Writes that reached the chassis FPGA at the given registers, in order.
    std::vector<vts_fpga_write> fpga_writes(std::vector<int32_t> offsets)
    {
        std::vector<vts_fpga_write> out;
        for (const sim_log_entry &e : sim_log())
            if (e.kind == 'I' && (e.flags & I2C_F_WRITE) && e.result >= 0 && e.slot == 0 && e.dev == 0x60 &&
                std::find(offsets.begin(), offsets.end(), e.offset) != offsets.end())
                out.push_back({e.offset, e.bytes});
        return out;
    }

    std::vector<vts_fpga_write> window_writes(void) { return fpga_writes({91, 93}); }

    std::shared_ptr<sim_hd_lqd_fpga> fpga;
};

TEST_F(Vts144, TheChassisIsBoundSetUpAndGivenTheVitesseOperations)
{
    element *c = chassis_e();
    EXPECT_EQ(to_chassis(c)->row->driver, &hd_lqd_144_vts_chassis_modular_driver);
    const ch_info &ci = to_chassis(c)->ch_info;
    EXPECT_EQ(ci.num_of_io_slots, 4u);
    EXPECT_EQ(ci.input_map, hd_lqd_map_144b_in.data());
    EXPECT_EQ(ci.set_xp_map, hd_lqd_vts_chassis_set_xp_map);
    EXPECT_EQ(ci.get_xp_in_port, hd_lqd_vts_get_xp_in_port);
    EXPECT_EQ(fpga->vts->reg(0, 2, 0x8B), 8);
    EXPECT_EQ(fpga->vts->reg(0, 2, 0x83), 6);

    // The set-up traffic, in order.
    sim_log_clear();
    EXPECT_EQ(c->ops->hardware_setup(c), 0);
    const std::vector<vts_fpga_write> expected = {
        {3, {1}}, {97, {1}}, {91, {0x02, 0x8B}}, {93, {0x00, 0x08}}, {91, {0x02, 0x83}}, {93, {0x00, 0x06}},
    };
    EXPECT_EQ(fpga_writes({3, 97, 91, 93}), expected);
}

TEST_F(Vts144, RegisterTrafficOfTheChipWindow)
{
    element *c = chassis_e();
    sim_log_clear();
    EXPECT_EQ(vts_vsc3x40_write_reg(c, 0x8B, 0x02, 8, 0), 0);
    EXPECT_EQ(window_writes(), (std::vector<vts_fpga_write>{{91, {0x02, 0x8B}}, {93, {0x00, 0x08}}}));

    // A read sends the chip in the page byte and answers low byte first.
    fpga->vts->set_reg(3, 2, 0x8B, 0x1234);
    sim_log_clear();
    uint8_t low = 0, high = 0;
    EXPECT_EQ(vts_vsc3x40_read_reg(c, 95, 0x8B, 2, 3, &low, &high), 0);
    EXPECT_EQ(window_writes(), (std::vector<vts_fpga_write>{{91, {0x32, 0x8B}}}));
    EXPECT_EQ(low, 0x34);
    EXPECT_EQ(high, 0x12);

    // The core's debug path passes the whole page byte: chip 3, 0x18B.
    testlog::clear();
    sim_log_clear();
    fpga->vts->set_reg(3, 1, 0x8B, 0x0102);
    reg_request r = {2, 0x18B, 1, 3, 0};
    EXPECT_EQ(c->ops->get_reg(c, &r), 0);
    EXPECT_EQ(window_writes(), (std::vector<vts_fpga_write>{{91, {0x31, 0x8B}}}));
    EXPECT_TRUE(testlog::contains("XP:3, Reg:18b, Data:102"));
    r = {2, 0x0C, 0x0705, 3, 0};
    EXPECT_EQ(c->ops->set_reg(c, &r), 0);
    EXPECT_EQ(fpga->vts->reg(3, 0, 0x0C), 0x0705);
    r = {2, 0x0C, 1, 4, 0};
    EXPECT_EQ(c->ops->get_reg(c, &r), -1);
    EXPECT_TRUE(testlog::contains("'xp_num' out of range"));
}

TEST_F(Vts144, PortConnectionsGoToChipZero)
{
    element *s1 = slot_at(1);
    ASSERT_NE(s1, nullptr);
    // Port 1 from port 2: output lane 1 and input lane 2 of the 144b maps.
    port_pair pp = {.in_slot = 1, .in_port = 2, .out_port = 1, .in_xp = 2, .out_xp = 1};
    sim_log_clear();
    EXPECT_EQ(hd_lqd_chassis_set_xp(s1, &pp, SET_OP_COMMIT), 1);
    EXPECT_EQ(window_writes(), (std::vector<vts_fpga_write>{{91, {0x00, 79}}, {93, {0x00, 83}}}));
    EXPECT_EQ(fpga->vts->reg(0, 0, 79), 83);
    port_pair back = {.out_xp = 1};
    EXPECT_EQ(hd_lqd_chassis_get_hw_mapping(chassis_e(), &back, 1), 0);
    EXPECT_EQ(back.in_slot, 1u);
    EXPECT_EQ(back.in_xp, 2u);

    // Other set operations touch neither the chip nor the image.
    sim_log_clear();
    pp = {.in_slot = 1, .in_port = 3, .out_port = 1, .in_xp = 3, .out_xp = 1};
    EXPECT_EQ(hd_lqd_chassis_set_xp(s1, &pp, SET_OP_CACHE), 1);
    EXPECT_TRUE(window_writes().empty());
    EXPECT_EQ(fpga->vts->reg(0, 0, 79), 83);

    // A disconnect writes input FF with high byte 7, and reads back as none.
    pp = {.in_slot = 0, .in_port = 0, .out_port = 1, .in_xp = 0, .out_xp = 1};
    sim_log_clear();
    EXPECT_EQ(hd_lqd_chassis_set_xp(s1, &pp, SET_OP_COMMIT), 1);
    EXPECT_EQ(window_writes(), (std::vector<vts_fpga_write>{{91, {0x00, 79}}, {93, {0x07, 0xFF}}}));
    back = {.in_slot = 9, .out_xp = 1};
    EXPECT_EQ(hd_lqd_chassis_get_hw_mapping(chassis_e(), &back, 1), 0);
    EXPECT_EQ(back.in_slot, 9u);
}

TEST_F(Vts144, AWriteTheFpgaRefusesNeverLandsOnAnotherRegister)
{
    element *c = chassis_e();
    const std::string ok = "\"ok\":true";
    // The address transfer is refused: the data must not follow it, now or
    // with a later flush, to the register the window pointed at before.
    ASSERT_NE(sim_control_request(R"({"op": "fault", "kind": "window", "count": "until cleared"})").find(ok),
              std::string::npos);
    sim_log_clear();
    EXPECT_EQ(vts_vsc3x40_write_reg(c, 0x20, 0x00, 5, 0), -1);
    for (const sim_log_entry &e : sim_log())
        EXPECT_FALSE(e.kind == 'I' && e.slot == 0 && e.dev == 0x60 && e.offset == 93) << "data sent";
    ASSERT_NE(sim_control_request(R"({"op": "clear"})").find(ok), std::string::npos);
    sim_log_clear();
    EXPECT_EQ(generic_reg_flush(c), 0);
    EXPECT_TRUE(window_writes().empty());
    EXPECT_EQ(fpga->vts->reg(0, 2, 0x83), 6);  // where the window stood after set-up

    // A refused connection fails the port, and a later flush does not make it.
    port_pair pp = {.in_slot = 1, .in_port = 2, .out_port = 1, .in_xp = 2, .out_xp = 1};
    ASSERT_NE(sim_control_request(R"({"op": "fault", "kind": "window", "count": "until cleared"})").find(ok),
              std::string::npos);
    EXPECT_EQ(hd_lqd_chassis_set_xp(slot_at(1), &pp, SET_OP_COMMIT), 0);
    ASSERT_NE(sim_control_request(R"({"op": "clear"})").find(ok), std::string::npos);
    EXPECT_EQ(generic_reg_flush(c), 0);
    EXPECT_EQ(fpga->vts->reg(0, 0, 79), SIM_VSC3X40_UNCONNECTED);

    // A dead chip answers no read.
    fpga->vts->dead[0] = true;
    uint8_t in = 7;
    EXPECT_EQ(hd_lqd_vts_get_xp_in_port(c, &in, 79), -1);
    EXPECT_EQ(in, 7);
}

TEST_F(Vts144, SuppliesTellAcFromDcAndGoodFromBad)
{
    element *c = chassis_e();
    const ChassisOps *ops = to_chassis(c)->chassis_ops;
    struct {
        const char *name;
        uint8_t status;
        int supply;
        int32_t expected;
    } cases[] = {
        {"AC and good", 0x09, 1, 4}, {"AC and bad", 0x08, 1, 2},     {"DC and good", 0x01, 1, 5},
        {"DC and bad", 0x00, 1, 3},  {"supply 2 AC good", 0x06, 2, 4}, {"supply 2 ignores supply 1", 0x09, 2, 3},
        {"supply 3", 0x0F, 3, 6},    {"supply 0", 0x0F, 0, 6},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        __setReg(c->pout, 88, k.status);
        int32_t status = 0;
        EXPECT_EQ(ops->getPsStatus(c, k.supply, &status), 0);
        EXPECT_EQ(status, k.expected);
    }
}

TEST_F(Vts144, ThePollReadsTheVoltageMonitors)
{
    element *c = chassis_e();
    EXPECT_EQ(c->ops->poll, hd_lqd_144_vts_chas_poll);
    EXPECT_EQ(hd_lqd_144_vts_chas_poll(c), 0);
    metamib_row *row = metamib_table_get_row(100000, 30);
    ASSERT_NE(row, nullptr);
    metamib_table_put_row(row);
    EXPECT_EQ(fpga->bytes[4], 0);
}

}  // namespace
