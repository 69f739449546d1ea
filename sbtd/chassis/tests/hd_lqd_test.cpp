// The cross-connect chassis core against the kit's chassis FPGA model, in
// process: detection and plug-in through the poller, set-up, connections
// of a card's ports, register debugging, supplies, temperature and voltage.
#include "sbtd/chassis/hd_lqd.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/poller.h"

#include "sbtd/csl/csl.h"
#include "sbtd/csl/csl_paths.h"
#include "sbtd/csl/metamib.h"
#include "sbtd/csl/writeq.h"
#include "simhw/chassis.h"
#include "simhw/control.h"
#include "simhw/modules/hd_lqd.h"
#include "simhw/simhw.h"
#include "simhw/slots.h"
#include "kit_fixture.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Starts the daemon on a simulated cross-connect chassis and then calls the chassis driver
// directly, comparing its answers with the FPGA model, the driver's register image and the log.
// Connections travel from a port pair through the wiring maps to a window of three FPGA registers,
// behind which lie the registers of the cross-point chips. The fixture holds the FPGA model, which
// start() must fetch before anything else, and whose configured mark decides whether the daemon
// sets the chassis up or reads it back. The closing tests check the card pairing rules and the
// wiring maps on plain data, with no chassis at all.
constexpr uint32_t TAG_TEMPERATURE_LIMIT = 186;
constexpr uint32_t TAG_TEMPERATURE_MIN = 187;

// An entry with the same tag is taken out first, so calling this twice for one location replaces
// the value and does not leave two entries for the tag.
void store_int(const location *loc, uint32_t tag, int32_t value)
{
    csl_array *ary = csl_user_find_or_insert(loc);
    if (csl_entry *old = csl_array_find(ary, tag))
        csl_entry_destroy(old);
    csl_entry ent;
    csl_entry_init_value(&ent, tag);
    ent.v.d.i32 = value;
    csl_array_insert(ary, &ent);
}

// `value` is the byte to store for a write but the number of registers for a read. Type 1
// addresses the FPGA itself; type 2 addresses a cross-point chip, and only there does `xp_num`
// pick which one.
reg_request req(uint32_t type, uint32_t reg, uint32_t value, uint32_t xp_num = 0)
{
    return reg_request{type, reg, value, xp_num, 0};
}

class HdLqd : public KitTest {
protected:
    // marked: the FPGA kept its configured mark and the daemon starts again
    // after its discovery pass.
    void start(const std::string &description, bool marked = false)
    {
        build_kit(description);
        if (HasFatalFailure())
            return;
        fpga = sim_hd_lqd_fpga_of_chassis();
        ASSERT_NE(fpga, nullptr);
        // Has to be in place before the daemon starts, because the first polls decide by bit 0 of
        // this register whether to set the chassis up.
        fpga->bytes[98] = marked ? 1 : 0;
        start_daemon(!marked);
    }

    void start_384(bool marked = false)
    {
        start(R"({"chassis": {"kind": "zbt", "board_id": 384, "slots": 3, "fpga_version": 33},
                  "management_slot": 3,
                  "slots": [{"slot": 1, "board_id": 386, "model": "zbt_module"},
                            {"slot": 3, "board_id": 457}]})",
              marked);
    }

    void TearDown() override
    {
        // Gives up the fixture's hold on the model before the base class takes the kit down, so
        // that the model does not outlive it through this pointer.
        fpga.reset();
        KitTest::TearDown();
    }

    // Writes of the FPGA's chip window (93-95) in the transaction log.
    std::vector<std::vector<uint8_t>> window_writes(void)
    {
        std::vector<std::vector<uint8_t>> out;
        for (const sim_log_entry &e : sim_log())
            if (e.kind == 'I' && (e.flags & I2C_F_WRITE) && e.dev == 0x60 && e.result >= 0 && e.offset >= 93 &&
                e.offset <= 95)
                out.push_back(e.bytes);
        return out;
    }

    // Returns null when the name is unknown or the device is not a plain memory; the failed
    // expectation does not stop the test, so callers must check the pointer. `where` hands back
    // the bus and address needed to inject faults.
    sim_memory *named(const char *name, sim_named *where = nullptr)
    {
        sim_named n{};
        EXPECT_TRUE(sim_find_named(name, &n)) << name;
        if (where)
            *where = n;
        return n.placement ? dynamic_cast<sim_memory *>(n.placement->device.get()) : nullptr;
    }

    std::shared_ptr<sim_hd_lqd_fpga> fpga;
};

TEST_F(HdLqd, ThePollerBindsAndSetsUpThe72PortChassis)
{
    start_384();
    element *c = chassis_e();
    EXPECT_EQ(to_chassis(c)->row->driver, &hd_lqd_chassis_driver);
    EXPECT_TRUE(c->flags & ELEM_XP_MAPPING);
    EXPECT_EQ(to_chassis(c)->nm_slot, 3);
    EXPECT_EQ(c->i2c_speed, 0x20);
    // Three slots less the management slot.
    EXPECT_EQ(to_chassis(c)->ch_info.num_of_io_slots, 2u);
    EXPECT_EQ(to_chassis(c)->ch_info.input_map, hd_lqd_map_72a_in.data());
    element *s1 = slot_at(1);
    ASSERT_NE(s1, nullptr);
    EXPECT_EQ(element_idc(s1), 386);

    // Set-up: registers 3 and 96, chip 0 inputs of both io slots, 0xBA.
    EXPECT_EQ(fpga->bytes[3], 1);
    EXPECT_EQ(fpga->bytes[96], 15);
    // Two io slots of 36 lanes each make 72 registers, 0x100 to 0x147. The check of 0x148 after
    // the loop shows that the set-up stops there.
    for (uint32_t r = 0x100; r <= 0x147; r++)
        ASSERT_EQ(fpga->chip_reg(0, r), 0x47) << r;
    EXPECT_EQ(fpga->chip_reg(0, 0x148), 0);
    EXPECT_EQ(fpga->chip_reg(0, 0xBA), 0x57);
}

TEST_F(HdLqd, AMarkedChassisIsReadBackNotSetUp)
{
    start_384(true);
    // Both registers would be non-zero after a set-up, so the zeros show that it was skipped.
    EXPECT_EQ(fpga->bytes[3], 0);
    EXPECT_EQ(fpga->chip_reg(0, 0xBA), 0);
    ASSERT_NE(slot_at(1), nullptr);
    EXPECT_TRUE(testlog::contains(std::string(slot_at(1)->loc.text) + ": reading xport mapping"));
}

TEST_F(HdLqd, PortConnectionsWriteTheWiredLanes)
{
    start_384();
    element *s1 = slot_at(1);
    ASSERT_NE(s1, nullptr);
    // The first byte is the output lane, the last the input lane, both taken from the 72a maps.
    // Output 1 maps to 4 and input 2 to 38, hence {4, 0, 38}; 0xFF as the input disconnects the
    // lane. DS3 ports have two lanes, so input port 2 means entries 3 and 4 (18 and 28), and these
    // go to the outputs in swapped order. The XFP port takes entries 1 to 4 straight.
    struct {
        const char *name;
        int32_t code;
        port_pair pp;
        std::vector<std::vector<uint8_t>> writes;  // (93, 94, 95) per lane
    } cases[] = {
        {"port 1 from port 2", 386, {.in_slot = 1, .in_port = 2, .out_port = 1, .in_xp = 2, .out_xp = 1},
         {{4, 0, 38}}},
        {"port 2 from port 1", 386, {.in_slot = 1, .in_port = 1, .out_port = 2, .in_xp = 1, .out_xp = 2},
         {{16, 0, 36}}},
        {"no source slot disconnects", 386, {.in_slot = 0, .in_port = 2, .out_port = 1, .in_xp = 2, .out_xp = 1},
         {{4, 0, 0xFF}}},
        {"DS3 lanes cross", 533, {.in_slot = 1, .in_port = 2, .out_port = 1, .in_xp = 2, .out_xp = 1},
         {{16, 0, 18}, {4, 0, 28}}},
        {"XFP ports take four lanes", 451, {.in_slot = 1, .in_port = 1, .out_port = 1, .in_xp = 1, .out_xp = 1},
         {{4, 0, 36}, {16, 0, 38}, {28, 0, 18}, {2, 0, 28}}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The driver chooses the lanes by the slot's row, so swapping the row lets one simulated
        // card stand for several types.
        to_slot(s1)->row = lookup_slot(c.code, 0);
        sim_log_clear();
        EXPECT_EQ(hd_lqd_chassis_set_xp(s1, &c.pp, SET_OP_COMMIT), 1);
        EXPECT_EQ(window_writes(), c.writes);
        for (const auto &w : c.writes)
            EXPECT_EQ(fpga->chip_reg(0, w[0]), w[2]);
    }
}

TEST_F(HdLqd, ConnectionsThatCannotBeMadeAnswerZero)
{
    start_384();
    element *s1 = slot_at(1);
    ASSERT_NE(s1, nullptr);
    testlog::clear();

    // A stored source port 30 of an 18-port T1/E1 card gives lanes 59-60.
    to_slot(s1)->row = lookup_slot(530, 0);
    port_pair pp = {.in_slot = 1, .in_port = 30, .out_port = 1, .in_xp = 30, .out_xp = 1};
    sim_log_clear();
    EXPECT_EQ(hd_lqd_chassis_set_xp(s1, &pp, SET_OP_COMMIT), 0);
    EXPECT_TRUE(window_writes().empty());
    EXPECT_TRUE(testlog::contains("lies outside the cross-point wiring"));

    // A write the FPGA refuses at commit fails the request, and a later
    // flush does not make the connection after all.
    to_slot(s1)->row = lookup_slot(386, 0);
    const std::string ok = "\"ok\":true";
    ASSERT_NE(sim_control_request(R"({"op": "fault", "kind": "window", "count": "until cleared"})").find(ok),
              std::string::npos);
    const uint8_t before = fpga->chip_reg(0, 4);  // the card's set-up left it disconnected
    pp = {.in_slot = 1, .in_port = 2, .out_port = 1, .in_xp = 2, .out_xp = 1};
    EXPECT_EQ(hd_lqd_chassis_set_xp(s1, &pp, SET_OP_COMMIT), 0);
    // The fault must be gone before the flush; with it still active, an unchanged chip register
    // would prove nothing.
    ASSERT_NE(sim_control_request(R"({"op": "clear"})").find(ok), std::string::npos);
    EXPECT_EQ(generic_reg_flush(chassis_e()), 0);
    EXPECT_EQ(fpga->chip_reg(0, 4), before);

    // Other set operations change the image only.
    sim_log_clear();
    pp = {.in_slot = 1, .in_port = 2, .out_port = 1, .in_xp = 2, .out_xp = 1};
    EXPECT_EQ(hd_lqd_chassis_set_xp(s1, &pp, SET_OP_CACHE), 1);
    EXPECT_TRUE(window_writes().empty());
    // Input 2 is lane 38: the image already holds the new source although the log shows no window
    // write.
    EXPECT_EQ(getReg(chassis_e()->pout, 95), 38u);
}

TEST_F(HdLqd, ReadBackFindsTheSourceLane)
{
    start_384();
    element *s1 = slot_at(1);
    port_pair pp = {.in_slot = 1, .in_port = 2, .out_port = 1, .in_xp = 2, .out_xp = 1};
    ASSERT_EQ(hd_lqd_chassis_set_xp(s1, &pp, SET_OP_COMMIT), 1);
    port_pair back = {.out_xp = 1};
    // Goes the wiring backwards: output 1 is lane 4, whose chip register holds 38, and 38 is the
    // second entry of the input map, which gives slot 1 and input 2.
    EXPECT_EQ(hd_lqd_chassis_get_hw_mapping(chassis_e(), &back, 1), 0);
    EXPECT_EQ(back.in_slot, 1u);
    EXPECT_EQ(back.in_xp, 2u);
    // A lane nobody feeds leaves the pair as it was; one outside the wiring is refused.
    port_pair off = {.in_slot = 0, .in_port = 0, .out_port = 3, .in_xp = 0, .out_xp = 3};
    ASSERT_EQ(hd_lqd_chassis_set_xp(s1, &off, SET_OP_COMMIT), 1);
    // Slot 9 does not exist in this chassis, so finding it unchanged shows that the pair was not
    // written to.
    port_pair none = {.in_slot = 9, .out_xp = 3};
    EXPECT_EQ(hd_lqd_chassis_get_hw_mapping(chassis_e(), &none, 1), 0);
    EXPECT_EQ(none.in_slot, 9u);
    port_pair outside = {.out_xp = 3};
    // Slot 3 is the management slot and lies beyond the 72 lanes wired to the two io slots.
    EXPECT_EQ(hd_lqd_chassis_get_hw_mapping(chassis_e(), &outside, 3), -1);
}

TEST_F(HdLqd, RegisterDebuggingChecksItsRequests)
{
    start_384();
    element *c = chassis_e();
    // The rows run in order and build on each other: the write of 7 to chip 5 supplies the data
    // that the later chip read expects. The FPGA ends at 0x7f, so four registers from 0x7e print
    // two lines, 7e and 7f, before 0x80 is refused. Chips run from 0 to 5 and their registers up
    // to 0xfff.
    struct {
        const char *name;
        bool set;
        reg_request r;
        int answer;
        std::vector<const char *> lines;
        int reg_lines;
    } cases[] = {
        {"FPGA read past the end", false, req(1, 0x7e, 4), -1, {"Address:80 is out of range"}, 2},
        {"FPGA read of nothing", false, req(1, 0x7e, 0), 0, {}, 0},
        {"FPGA write", true, req(1, 0x10, 0x5A), 0, {"Writing 5a to Reg:10 in Loc:"}, 0},
        {"FPGA write past the end", true, req(1, 0x80, 1), -1, {"Address:80 is out of range"}, 0},
        {"chip 6 refused", true, req(2, 4, 1, 6), -1, {"'xp_num' out of range"}, 0},
        {"chip 5 accepted", true, req(2, 4, 7, 5), 0, {"XP:5 OK"}, 0},
        {"chip read", false, req(2, 4, 1, 5), 0, {"XP:5, Reg:4, Data:7"}, 0},
        {"chip read past the chip", false, req(2, 0xFFF, 100), -1,
         {"Address:1000 is out of range"}, 0},
        {"unknown type", false, req(7, 0, 0), 0, {"chassis_get_reg: can't find the requested register"}, 0},
    };
    for (auto &k : cases) {
        SCOPED_TRACE(k.name);
        testlog::clear();
        reg_request r = k.r;
        EXPECT_EQ(k.set ? c->ops->set_reg(c, &r) : c->ops->get_reg(c, &r), k.answer);
        for (const char *l : k.lines)
            EXPECT_TRUE(testlog::contains(l)) << l;
        EXPECT_EQ(testlog::count("Reg:7"), k.reg_lines);
        // A row without expected lines must log nothing whatever, which the loop above cannot
        // show.
        if (k.lines.empty()) {
            EXPECT_TRUE(testlog::lines().empty());
        }
    }
    EXPECT_EQ(fpga->chip_reg(5, 4), 7);
    EXPECT_EQ(getReg(c->pout, 0x10), 0x5Au);
}

TEST_F(HdLqd, SuppliesFansAndTheOperationalBank)
{
    start_384();
    element *c = chassis_e();
    const ChassisOps *ops = to_chassis(c)->chassis_ops;
    // In the status byte bits 0 and 2 set mean that supplies 1 and 2 are good, while bit 4 set
    // means that fan 1 is bad. So 0x01 turns supply 2 from 7 to 8, and 0x15, which is 0x05 with
    // bit 4 added, turns the fan from 3 to 2. Supply 3 answers 6 throughout.
    struct {
        const char *name;
        uint8_t status;
        int32_t ps1, ps2, ps3, fan1;
    } cases[] = {
        {"both good", 0x05, 7, 7, 6, 3},
        {"supply 2 bad", 0x01, 7, 8, 6, 3},
        {"fan 1 bad", 0x15, 7, 7, 6, 2},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        fpga->bytes[88] = k.status;
        // The register file is read again for each row, over a connection that must be open at
        // that point, so that the status calls see the byte just changed in the model.
        ASSERT_EQ(con_open(c, CON_ID_REGS), 0);
        ASSERT_EQ(generic_reg_read(c), 0);
        con_close();
        int32_t ps1 = 0, ps2 = 0, ps3 = 0, fan1 = 0;
        ops->getPsStatus(c, 1, &ps1);
        ops->getPsStatus(c, 2, &ps2);
        ops->getPsStatus(c, 3, &ps3);
        ops->getFanStatus(c, 1, &fan1);
        EXPECT_EQ(std::vector<int32_t>({ps1, ps2, ps3, fan1}), std::vector<int32_t>({k.ps1, k.ps2, k.ps3, k.fan1}));
    }
    // A start value that is no valid answer, so that the -1 at the end must have been stored by
    // the call.
    int32_t bank = 9;
    EXPECT_EQ(hd_lqd_get_nvarea(c, &bank, GET_OP_DEFAULT), -100);
    EXPECT_EQ(hd_lqd_get_nvarea(c, &bank, GET_OP_JUMPER), -94);
    EXPECT_EQ(hd_lqd_get_nvarea(c, &bank, GET_OP_OPER), 0);
    EXPECT_EQ(bank, -1);  // no loader answers on this chassis
}

TEST_F(HdLqd, TheLoaderBanksDoNotHoldTheRunningVersion)
{
    start(R"({"chassis": {"kind": "zbt", "board_id": 468, "slots": 4, "fpga_version": 33, "loader": 1},
              "management_slot": 3, "slots": [{"slot": 3, "board_id": 457}]})");
    element *c = chassis_e();
    EXPECT_EQ(to_chassis(c)->row->driver, &hd_lqd_chassis_modular_driver);
    EXPECT_EQ(to_chassis(c)->nm_slot, 3);
    EXPECT_EQ(to_chassis(c)->ch_info.input_map, hd_lqd_map_72b_in.data());
    int32_t n = 0;
    EXPECT_EQ(c->ops->getNVAreaBanks(c, &n, GET_OP_OPER), 0);
    EXPECT_EQ(n, 2);
    int32_t bank = 9;
    // With a loader the answer is 0, although two banks are reported; without one, in the test
    // before, it was -1.
    EXPECT_EQ(c->ops->getNVArea(c, &bank, GET_OP_OPER), 0);
    EXPECT_EQ(bank, 0);
}

TEST_F(HdLqd, TemperatureReadingsAreBelievedAfterFiveInARow)
{
    start_384();
    element *c = chassis_e();
    chassis *ch = to_chassis(c);
    // The limits have to be stored before the first scan: with 0 to 70 allowed, 25 is in range and
    // 200 is not.
    store_int(&c->loc, TAG_TEMPERATURE_MIN, 0);
    store_int(&c->loc, TAG_TEMPERATURE_LIMIT, 70);
    sim_named where{};
    sim_memory *temp = named("temp", &where);
    ASSERT_NE(temp, nullptr);

    // The second byte is a binary fraction: 0x80 / 256 is 0.5, so five tenths.
    temp->bytes = {25, 0x80};
    EXPECT_EQ(hd_lqd_chassis_scan_temps(c), 0);
    EXPECT_EQ(ch->temperature, 25);
    EXPECT_EQ(ch->temperature_tenths, 5);

    temp->bytes = {200, 0};
    for (int n = 1; n <= 5; n++) {
        SCOPED_TRACE(n);
        hd_lqd_chassis_scan_temps(c);
        // Four deviating readings leave the old value standing, and the fifth in a row replaces
        // it.
        EXPECT_EQ(ch->temperature, n < 5 ? 25 : 200);
    }
    EXPECT_EQ(ch->temperature_tenths, 0);
    // A reading out of range lasts: one line, whatever its count.
    EXPECT_EQ(testlog::count("Chassis Temperature is out of range: 200"), 1);

    // Failed reads follow the same count: the last good value stays for four scans and is given up
    // at the fifth. The five refusals are then used up, so the scans after that reach the sensor
    // again.
    sim_nack(where.bus, where.addr, 5);
    for (int n = 1; n <= 5; n++) {
        SCOPED_TRACE(n);
        hd_lqd_chassis_scan_temps(c);
        EXPECT_EQ(ch->temperature, n < 5 ? 200 : CHASSIS_NO_TEMPERATURE);
    }
    // Register 4 has to be 0 after scans that failed as well as after good ones; the voltage test
    // checks the same register.
    EXPECT_EQ(fpga->bytes[4], 0);
    EXPECT_TRUE(testlog::contains("Can't read chassis temp. - i2c_err_count=5"));

    temp->bytes = {30, 0};
    for (int n = 1; n <= 3; n++)
        hd_lqd_chassis_scan_temps(c);
    EXPECT_EQ(ch->temperature, 30);
    EXPECT_EQ(testlog::count("Chassis Temperature is in range again: 30"), 1);
    // Still one: neither the lost readings nor the recovery may repeat the earlier report.
    EXPECT_EQ(testlog::count("Chassis Temperature is out of range: 200"), 1);
}

TEST_F(HdLqd, VoltagesArePushedAsMetaMibRows)
{
    start_384();
    sim_memory *adc1 = named("adc1");
    ASSERT_NE(adc1, nullptr);
    adc1->bytes = {0x80, 0x00};
    EXPECT_EQ(hd_lqd_chassis_scan_voltage_monitor(chassis_e()), 0);
    EXPECT_EQ(fpga->bytes[4], 0);
    metamib_row *row = metamib_table_get_row(100000, 30);
    // Copied out first, because the row must not be used once it has been given back.
    float volts = row->oper.d.f;
    metamib_table_put_row(row);
    // Full scale is 5 at 65535, not 65536: 0x8000 gives 32768 / 65535 * 5 = 2.500038. The
    // tolerance is tight enough to tell this from a plain 2.5.
    EXPECT_NEAR(volts, 2.500038f, 1e-6f);
}

TEST_F(HdLqd, TheMarkIsKeptInTheFpga)
{
    start_384();
    element *c = chassis_e();
    int mark = 0;
    c->ops->set_mark(c);
    EXPECT_EQ(fpga->bytes[98] & 1, 1);
    EXPECT_EQ(c->ops->get_mark(c, &mark), 0);
    EXPECT_EQ(mark, 1);
    c->ops->clear_mark(c);
    EXPECT_EQ(fpga->bytes[98] & 1, 0);

    // A power cycle loses the mark and the connections.
    c->ops->set_mark(c);
    port_pair pp = {.in_slot = 1, .in_port = 2, .out_port = 1, .in_xp = 2, .out_xp = 1};
    // Without a connection in place, the zero found in chip register 4 after the power cycle would
    // say nothing; this puts 38 there.
    ASSERT_EQ(hd_lqd_chassis_set_xp(slot_at(1), &pp, SET_OP_COMMIT), 1);
    EXPECT_NE(sim_control_request(R"({"op": "fault", "kind": "power_cycle"})").find("\"ok\":true"),
              std::string::npos);
    EXPECT_EQ(fpga->bytes[98], 0);
    EXPECT_EQ(fpga->chip_reg(0, 4), 0);
}

// ---- without hardware ----------------------------------------------------------------------

struct card {
    slot s = {};
    card(int32_t id, int32_t code)
    {
        s.me.type = ELEMENT_SLOT;
        s.me.id = id;
        s.module_type = code;
    }
    element *e(void) { return &s.me; }
};

TEST(HdLqdRules, MappingIsAllowedByCardClass)
{
    // 0 allows the pair and -1 refuses it. The slot numbers matter for the multi-rate XFP card,
    // which may be mapped within its own slot but not to the same card type in another.
    struct {
        const char *name;
        int32_t slot_a, code_a, slot_b, code_b;
        int answer;
    } cases[] = {
        {"SFP with RJ-45", 1, 386, 2, 387, 0},
        {"SFP with SFP", 1, 386, 2, 386, 0},
        {"SFP with SFP-CDR: one class, no pair", 1, 386, 2, 448, -1},
        {"SFP with XFP", 1, 386, 2, 451, -1},
        {"T1/E1 with 36-port T1/E1", 1, 530, 2, 564, -1},
        {"SFP with SAS", 1, 386, 2, 622, 0},
        {"multi-rate XFP in another slot", 1, 555, 2, 555, -1},
        {"multi-rate XFP in its own slot", 1, 555, 1, 555, 0},
        {"unknown card with SFP", 1, 679, 2, 386, 0},
        {"unknown card with multi-rate XFP", 1, 679, 2, 555, -1},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        card a(k.slot_a, k.code_a), b(k.slot_b, k.code_b);
        EXPECT_EQ(hd_lqd_allow_mapping(a.e(), b.e()), k.answer);
        // Asked the other way round as well, since the answer must not depend on which card comes
        // first.
        EXPECT_EQ(hd_lqd_allow_mapping(b.e(), a.e()), k.answer);
    }
}

TEST(HdLqdRules, MapsCarryTheWiredEntries)
{
    struct {
        const char *name;
        const uint32_t *map;
        size_t size;
        std::vector<uint32_t> first;
    } cases[] = {
        {"72a in", hd_lqd_map_72a_in.data(), 72, {36, 38, 18, 28, 32, 10}},
        {"72a out", hd_lqd_map_72a_out.data(), 72, {4, 16, 28, 2, 14, 26}},
        {"72b in", hd_lqd_map_72b_in.data(), 72, {41, 33, 37, 31, 29, 23}},
        {"144a out", hd_lqd_map_144a_out.data(), 144, {68, 72, 74, 78, 80, 84}},
        {"144c in", hd_lqd_map_144c_in.data(), 144, {83, 107, 91, 119, 95, 127}},
        {"36 out", hd_lqd_map_36_out.data(), 36, {2, 0, 6, 4, 10, 8}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(std::vector<uint32_t>(k.map, k.map + k.first.size()), k.first);
        // Together the two checks in the loop make the map a permutation: as many entries as
        // lanes, all in range and none repeated, so no lane is left out or shared by two ports.
        std::vector<bool> seen(k.size);
        for (size_t i = 0; i < k.size; i++) {
            // Must stop the test at once, because the entry is used as an index into `seen` on the
            // next line.
            ASSERT_LT(k.map[i], k.size);
            EXPECT_FALSE(seen[k.map[i]]);
            seen[k.map[i]] = true;
        }
    }
}

}  // namespace
