// The backplane units against the kit's unit models, in process: the
// supplies and fans each unit's bit table reads, the temperature sensor,
// the plug-ins, and the one-slot unit that answers nothing.
#include "sbtd/chassis/vx520_zq16.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/ops.h"
#include "sbtd/startup/startup.h"
#include "simhw/modules/vx520_zq16.h"
#include "simhw/simhw.h"
#include "kit_fixture.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// States that getPsStatus stores; 5, for a good supply on DC, has no name here and stands bare in
// the FPGA cases.
enum : int32_t { PS_DC_BAD = 3, PS_AC_GOOD = 4, PS_NOT_SUPPORTED = 6, PS_GOOD = 7, PS_BAD = 8 };
enum : int32_t { FAN_NOT_SUPPORTED = 1, FAN_BAD = 2, FAN_GOOD = 3 };

// Extra text lands inside the chassis object right after the slot count, so it has to begin with
// its own comma.
std::string unit(uint32_t board_id, uint32_t slots, const std::string &extra = "")
{
    return R"({"chassis": {"kind": "sbt", "board_id": )" + std::to_string(board_id) +
           R"(, "slots": )" + std::to_string(slots) + extra + R"(}, "management_slot": 1,
              "slots": [{"slot": 1, "board_id": 457}]})";
}

// SetUp is left to the base: a test starts its own kit, since the unit under test differs from one
// to the next.
class Vx520Zq16 : public KitTest {
protected:
    element *c(void) { return chassis_e(); }

    int32_t ps(int n)
    {
        // -1 is no state of the enumeration, so a call that stores nothing can't pass for a
        // reading.
        int32_t v = -1;
        to_chassis(c())->chassis_ops->getPsStatus(c(), n, &v);
        return v;
    }

    int32_t fan(int n)
    {
        int32_t v = -1;
        to_chassis(c())->chassis_ops->getFanStatus(c(), n, &v);
        return v;
    }

    // The unit's registers read again after the model changed.
    void refresh(void) { ASSERT_EQ(0, generic_reg_read(c())); }
};

TEST_F(Vx520Zq16, ThePassiveUnitReadsItsStatusWord)
{
    // Supply 1 in, not good, on DC; supply 2 in and good on AC; fans turning.
    start_kit(unit(1, 16, R"(, "status": 264)"));
    // A fatal assertion inside a helper only leaves the helper, so the test has to stop itself
    // here.
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(&vx520_zq16_driver, to_chassis(c())->row->driver);
    EXPECT_TRUE(c()->flags & ELEM_KEEPS_CONFIG);
    // Bits 3 and 8 are set. Installed (bits 0-1) and 48DC (bits 7-8) read inverted: both supplies
    // are in, bit 7 clear puts supply 1 on DC, bit 8 set puts supply 2 on AC. Good is bit 2 for
    // supply 1, clear, and bit 3 for supply 2, set. Bits 4-6 clear mean no locked fan.
    EXPECT_EQ(0x108u, getReg(c()->pin, 0) & 0xFFF);
    EXPECT_EQ(PS_DC_BAD, ps(1));
    EXPECT_EQ(PS_AC_GOOD, ps(2));
    for (int n = 1; n <= 3; n++)
        EXPECT_EQ(FAN_GOOD, fan(n)) << n;
    // The unit's table has a row for three fans only.
    EXPECT_EQ(FAN_NOT_SUPPORTED, fan(4));
}

TEST_F(Vx520Zq16, TheTwoSlotUnitsSuppliesNeedTheInstalledBit)
{
    start_kit(unit(562, 2));
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(&vx520_zq2_15_driver, to_chassis(c())->row->driver);
    // The plug-in frees the input image; these units work from the output image alone.
    EXPECT_EQ(nullptr, c()->pin);
    sim_asbt_block *b = sim_zq_block();
    ASSERT_NE(b, nullptr);
    // Bit 6 of 200 is the inverted installed bit, one for all supplies: set, it ends the query
    // before the good bits are looked at.
    b->regs[200] = 0x40;
    refresh();
    for (int n = 1; n <= 4; n++)
        EXPECT_EQ(PS_NOT_SUPPORTED, ps(n)) << n;
    b->regs[200] = 0;
    // Good is inverted too, from bit 6 of 201: bit 6 set makes supply 1 bad, bit 7 clear makes
    // supply 2 good. Supply 3 is past the row, so the "not supported" stored first remains.
    b->regs[201] = 0x40;
    refresh();
    EXPECT_EQ(PS_BAD, ps(1));
    EXPECT_EQ(PS_GOOD, ps(2));
    EXPECT_EQ(PS_NOT_SUPPORTED, ps(3));
}

TEST_F(Vx520Zq16, TheFpgaUnitsReadTheirBlock)
{
    // 0x0D sets bits 0, 2 and 3: both supplies are in and good, supply 1 on AC, supply 2 on DC,
    // hence 5. 0x22 sets bits 1 and 5, both of supply 1: AC and good; supply 2 has bits 0, 2 and 4
    // clear: in, on DC, bad.
    struct Case {
        const char *name;
        uint32_t board_id, slots;
        uint32_t reg;
        uint8_t value;
        int32_t ps1, ps2, fan1;
    } cases[] = {
        // 201: b0-1 48DC low, b2-3 good, b4-5 installed low; 200 b0-1 fans.
        {"ZR520ZQ-16/15", 554, 16, 201, 0x0D, PS_AC_GOOD, 5, FAN_GOOD},
        // 202 counts its supplies down: supply 1 in bits 1, 3, 5.
        {"ZR520ZQ-3V", 629, 3, 202, 0x22, PS_AC_GOOD, PS_DC_BAD, FAN_GOOD},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        start_kit(unit(k.board_id, k.slots, R"(, "fpga_version": 33)"));
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(nullptr, c()->pin);
        EXPECT_EQ(256, c()->pout->nregs);
        EXPECT_TRUE(c()->flags & ELEM_KEEPS_CONFIG);
        sim_zq_block()->regs[k.reg] = k.value;
        refresh();
        EXPECT_EQ(k.ps1, ps(1));
        EXPECT_EQ(k.ps2, ps(2));
        EXPECT_EQ(k.fan1, fan(1));
        uint32_t version = 0;
        EXPECT_EQ(0, bitGet(c(), FPGA_VERSION, 0, &version, GET_OP_OPER));
        EXPECT_EQ(33u, version);
        // Ends this case's kit before the next one starts; gtest calls TearDown again after the
        // body, so it must bear being repeated.
        TearDown();
    }
}

TEST_F(Vx520Zq16, TheSensorGivesSignedDegreesAndHalves)
{
    start_kit(unit(1, 16));
    ASSERT_FALSE(HasFatalFailure());
    struct Case {
        const char *name;
        uint8_t b0, b1;
        // Runs after the bytes are set, so a failing row has a valid 25.5 behind it that must not
        // come through.
        void (*fault)();
        int32_t degrees, tenths;
    } cases[] = {
        {"warm with a half", 0x19, 0x80, [] {}, 25, 5},
        {"below zero", 0xF6, 0x00, [] {}, -10, 0},
        {"no answer", 0x19, 0x80, [] { sim_nack(TARGET_BACKPLANE, SIM_ZQ_SENSOR, 1); }, 0, 0},
        {"one byte", 0x19, 0x80, [] { sim_short(TARGET_BACKPLANE, SIM_ZQ_SENSOR, 1, 1); }, 0, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        sim_zq_sensor()->bytes = {k.b0, k.b1};
        k.fault();
        // Stale values no row expects: a failed read must overwrite them with 0, not leave them.
        to_chassis(c())->temperature = 99;
        to_chassis(c())->temperature_tenths = 9;
        vx520_zq_read_temperature(c());
        EXPECT_EQ(k.degrees, to_chassis(c())->temperature);
        EXPECT_EQ(k.tenths, to_chassis(c())->temperature_tenths);
    }
}

TEST_F(Vx520Zq16, TheOneSlotUnitIsThereWhenNothingAnswers)
{
    start_kit(unit(3, 1));
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(&vx520_zq1_driver, to_chassis(c())->row->driver);
    EXPECT_TRUE(testlog::contains("chassis plugged in. Call me #1 (type 3)\n"));
    EXPECT_EQ(1, to_chassis(c())->nm_slot);

    // With controller and EEPROM gone and the flag cleared, only the unit's own detect can set the
    // flag again.
    sim_unplace(sim_target(TARGET_BACKPLANE), 0, "controller");
    sim_unplace(sim_target(TARGET_BACKPLANE), 0, "eeprom");
    c()->flags &= ~ELEM_PRESENT;
    vx520_zq1_detect(c(), 0, 0);
    EXPECT_TRUE(c()->flags & ELEM_PRESENT);
    // A whole poll must not unplug the unit or the module in its slot.
    poll_system();
    EXPECT_TRUE(c()->flags & ELEM_PRESENT);
    EXPECT_EQ(&vx520_zq1_driver, to_chassis(c())->row->driver);
    EXPECT_EQ(1, to_chassis(c())->nm_slot);
    element *nm = slot_at(1);
    ASSERT_NE(nm, nullptr);
    EXPECT_TRUE(nm->flags & ELEM_PRESENT);
}

TEST_F(Vx520Zq16, TheFpgaUnitsSetUpReleasesTheirEngine)
{
    start_kit(unit(554, 16));
    ASSERT_FALSE(HasFatalFailure());
    // Put on by hand, as is GO in bit 0 of 194, so that the zeros below come from the set-up.
    setReg(c()->pout, 0, 1);
    setRegBit(c()->pout, 194, 0);
    EXPECT_EQ(0, vx520_zq16_15_hardware_setup(c()));
    EXPECT_EQ(0u, getReg(c()->pout, 0));
    EXPECT_EQ(0, getRegBit(c()->pout, 194, 0));
    // The cleared value must also be marked for writing, or it would stay in the image.
    EXPECT_TRUE(c()->pout->dirty[0] & REG_DIRTY_WRITE);
}

// A kill during the unit's own EEPROM read leaves its select (mode2 bit 0)
// on, and its EEPROM on 0x54 beside every module's: start-up switches it
// off as it does a module's.
TEST_F(Vx520Zq16, StartUpSwitchesOffTheFpgaUnitsEepromSelect)
{
    struct {
        uint32_t board_id, slots;
    } cases[] = {{554, 16}, {562, 2}, {629, 3}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.board_id);
        start_kit(unit(k.board_id, k.slots));
        ASSERT_FALSE(HasFatalFailure());
        sim_asbt_block *b = sim_zq_block();
        ASSERT_NE(b, nullptr);
        uint8_t id[2] = {};
        i2c_cmd probe = {0, SBT_EEPROM_ADDR, 0, 2, TARGET_BACKPLANE, id};
        // Silent with the select off, and answering two bytes once it is on: without both probes
        // the last -1 would prove nothing about the clean-up.
        ASSERT_EQ(i2c_access(&probe), -1);
        b->regs[3] |= 0x01;
        ASSERT_EQ(i2c_access(&probe), 2);
        clean_backplane();
        EXPECT_EQ(i2c_access(&probe), -1);
        EXPECT_EQ(b->regs[3] & 0x01, 0);
        TearDown();
    }
}

}  // namespace
