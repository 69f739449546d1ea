// The high-speed, 8X and 36-port cross-connect chassis against the kit's
// chassis FPGA and backplane CDR models, in process: the CDR access and its
// verification, the configuration types and records of a connection from
// the backplane configuration or the fixed tables, set-up, the CDR debug
// registers, bypass and enable, the 36-port voltages and fans.  The bus
// traffic is read back from the transaction log.
#include "sbtd/chassis/hd_lqd.h"
#include "sbtd/chassis/hd_lqd_bp_config.h"
#include "sbtd/chassis/hd_lqd_bp_tuning.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/csl/csl.h"
#include "sbtd/csl/metamib.h"
#include "simhw/modules/hd_lqd.h"
#include "simhw/modules/hd_lqd_bp_cdr.h"
#include "simhw/modules/xfl_loader.h"
#include "simhw/slots.h"
#include "kit_fixture.h"
#include "testclock.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

constexpr uint32_t TUN_FPGA_DEV = 0x60;
// Both the driver checks and the log decoder depend on this register: a CDR access puts the switch
// on the device's group and must leave it at 0.
constexpr int32_t TUN_REG_CHANNEL = 4;
constexpr uint32_t TUN_LOG_ENTRIES = 1u << 20;  // a high-speed set-up is ~20,000 transfers

// Lower case and unpadded, so 0x0A comes out as "a"; the expected texts in the tests are spelt the
// same way.
std::string tun_hex(uint32_t v)
{
    char b[16];
    snprintf(b, sizeof b, "%x", static_cast<unsigned>(v));
    return b;
}

// The bus traffic in order, as texts: "F<reg>=<value>" for a register of
// the chassis FPGA other than the channel switch, "X<addr>/<page>=<low>,<high>"
// for a cross-point register written through the chip window (91 page, 92
// address, 93 high, 94 low: the write of 94 stores), "W<group>/<dev>@<addr>=<bytes>"
// and "R..." for CDR transfers that moved their bytes.
std::vector<std::string> tun_traffic(void)
{
    std::vector<std::string> out;
    // A shadow of the FPGA registers, rebuilt from zero on each call out of the log alone. After
    // fresh() a register reads 0 here until it is written again, whatever the model holds; CDR
    // texts still get the right group because the channel switch is written within the same
    // access.
    uint8_t img[128] = {};
    for (const sim_log_entry &e : sim_log()) {
        // Transfers that failed are dropped, so a refused or NACKed access leaves no text, and an
        // empty list means that nothing moved its bytes.
        if (e.kind != 'I' || e.result < 0)
            continue;
        const bool write = e.flags & I2C_F_WRITE;
        if (e.dev == TUN_FPGA_DEV && write && e.offset >= 0) {
            // One transfer may write several consecutive registers, so each byte is handled as a
            // write of its own, in address order; the bounds check keeps a long burst inside the
            // shadow.
            for (size_t i = 0; i < e.bytes.size() && e.offset + i < sizeof img; i++) {
                const uint32_t reg = static_cast<uint32_t>(e.offset) + static_cast<uint32_t>(i);
                img[reg] = e.bytes[i];
                // With 91=4, 92=5f, 93=0 and 94=2 this gives "X5f/4=2,0". The first three are
                // shown only through this text, which is why the branch below leaves them out.
                if (reg == 94)
                    out.push_back("X" + tun_hex(img[92]) + "/" + tun_hex(img[91]) + "=" + tun_hex(img[94]) + "," +
                                  tun_hex(img[93]));
                else if (reg != static_cast<uint32_t>(TUN_REG_CHANNEL) && (reg < 91 || reg > 93))
                    out.push_back("F" + std::to_string(reg) + "=" + tun_hex(e.bytes[i]));
            }
            continue;
        }
        // A prefix test: rfind from position 0 can match only at the start of the device name.
        if (e.device.rfind("cdr", 0) == 0) {
            // The group is decimal and taken from the shadowed channel switch, while device and
            // offset are hex: group 10, device 0x18 reads "R10/18@81=". Every data byte is
            // followed by a space, the last one too, so expected texts end in a space.
            std::string t = std::string(write ? "W" : "R") + std::to_string(img[TUN_REG_CHANNEL]) + "/" +
                            tun_hex(e.dev) + "@" + tun_hex(static_cast<uint32_t>(e.offset)) + "=";
            for (uint8_t b : e.bytes)
                t += tun_hex(b) + " ";
            out.push_back(t);
        }
    }
    return out;
}

// Keeps the order of the traffic, so the result can be compared as a sequence. Looking at the
// first character needs no length check because every text tun_traffic() builds starts with its
// kind letter.
std::vector<std::string> tun_only(const std::vector<std::string> &traffic, char kind)
{
    std::vector<std::string> out;
    for (const std::string &t : traffic)
        if (t[0] == kind)
            out.push_back(t);
    return out;
}

// The CDRs of the ports the tests use: group, device, channel.
struct tun_cdr {
    uint8_t group, dev;
    int channel;
};
constexpr tun_cdr TUN_CDR_1_1 = {10, 0x20, 1};   // system port 1
constexpr tun_cdr TUN_CDR_1_9 = {8, 0x20, 1};    // system port 9
constexpr tun_cdr TUN_CDR_1_10 = {8, 0x1e, 2};   // system port 10
// The system port counts 36 ports to a slot: slot 2 port 1 is 36 + 1 = 37.
constexpr tun_cdr TUN_CDR_2_1 = {10, 0x18, 0};   // system port 37

class BpTuningKit : public KitTest {
protected:
    // A chassis of the board id with the management module in its last
    // slot; the log keeps the whole set-up.  flash: a backplane
    // configuration file in the loader's sectors 14-15 before plug-in;
    // marked: the chassis kept its configured mark and the daemon starts
    // again after its discovery pass; cards: slot entries of carrier cards;
    // read_us: what a byte read from the loader's flash takes.
    void start(uint32_t board_id, const std::string &flash = "", bool marked = false, const std::string &cards = "",
               uint32_t read_us = 0)
    {
        // These two board ids get a 3-slot kit, the others 6 slots; the slot count doubles as the
        // number of the management module's slot.
        const bool small = board_id == 670 || board_id == 674;
        const std::string slots = small ? "3" : "6";
        // The cards text is pasted in front of the management module's entry, so a caller that
        // passes cards must end them with a comma.
        build_kit(R"({"chassis": {"kind": "zbt", "board_id": )" + std::to_string(board_id) + R"(, "slots": )" +
                  slots + R"(, "fpga_version": 33)" + (flash.empty() ? "" : R"(, "loader": 1)") +
                  R"(}, "management_slot": )" + slots + R"(, "slots": [)" + cards + R"({"slot": )" + slots +
                  R"(, "board_id": 457}]})");
        // A fatal assertion leaves only the function it is in, so a failure inside build_kit() has
        // to be looked for here before the models are used.
        if (HasFatalFailure())
            return;
        fpga = sim_hd_lqd_fpga_of_chassis();
        ASSERT_NE(fpga, nullptr);
        if (!flash.empty()) {
            ASSERT_NE(fpga->loader, nullptr);
            fpga->loader->set_bytes(0, 0, {0xE4, 1, 1});  // a control record naming bank 1
            // The rest of the region is 0xFF, as in erased flash, so the loader holds nothing
            // after the file's last byte. The file must fit in the region, since the copy below
            // does not check its length.
            std::vector<uint8_t> region(BP_CONFIG_REGION_SIZE, 0xFF);
            std::copy(flash.begin(), flash.end(), region.begin());
            fpga->loader->set_bytes(BP_CONFIG_SECTOR, 0, region);
            fpga->loader->read_us = read_us;
        }
        // Raised before the daemon starts, because the set-up tests compare the traffic of plug-in
        // itself.
        sim_log_limit(TUN_LOG_ENTRIES);
        // The mark has to be in the FPGA before the daemon starts, since it decides at plug-in
        // whether the chassis is set up or only has its configuration read again.
        fpga->bytes[98] = marked ? 1 : 0;
        start_daemon(!marked);
        c = chassis_e();
        ASSERT_NE(c, nullptr);
    }

    void TearDown() override
    {
        // The configuration sets are globals that outlive the fixture; rows left in them would
        // decide the connection types of the next test.
        bp_config_set_free(&hd_lqd_hs_bp_config);
        bp_config_set_free(&hd_lqd_8x_bp_config);
        // Drop this reference to the model before the base class takes the kit down.
        fpga.reset();
        KitTest::TearDown();
    }

    // A CDR register as the model holds it.
    uint16_t cdr(const tun_cdr &at, int reg)
    {
        // Asks the model and not the driver, so a fault in the driver's read path cannot hide a
        // wrong write. A missing device is recorded as a failure and answered with 0 instead of
        // being dereferenced.
        sim_hd_lqd_bp_cdr *d = fpga->cdrs ? fpga->cdrs->at(at.group, at.dev) : nullptr;
        EXPECT_NE(d, nullptr);
        return d ? d->reg(at.channel, reg) : 0;
    }

    // Unlike cdr() this does not check for a missing device, so use it for the positions listed
    // above on a chassis that has CDRs.
    sim_hd_lqd_bp_cdr *cdr_dev(const tun_cdr &at) { return fpga->cdrs->at(at.group, at.dev); }

    // Forget what set-up did.
    void fresh(void)
    {
        // Clears the two logs and nothing else: registers and configuration sets keep what earlier
        // steps put there.
        sim_log_clear();
        testlog::clear();
    }

    std::shared_ptr<sim_hd_lqd_fpga> fpga;
    element *c = nullptr;
};

// ---- CDR access -------------------------------------------------------------------------

class BpTuningCdr : public BpTuningKit {};

TEST_F(BpTuningCdr, SystemPortsFindTheirGroupDeviceAndChannel)
{
    start(621);
    // The board id alone selects the driver row, and with it the high-speed handlers used below.
    EXPECT_EQ(to_chassis(c)->row->driver, &hd_lqd_144_hs_vts_chas_modular_driver);
    fresh();
    uint8_t low = 0, high = 0;
    ASSERT_EQ(read_cdr_reg(c, 2, 1, 1, &low, &high), 0);
    EXPECT_EQ(high << 8 | low, 0xE03A);
    ASSERT_EQ(read_cdr_reg(c, 1, 1, 1, &low, &high), 0);
    // The offsets follow 0x80 + 7 * channel + register: register 1 is 0x81 on channel 0 and 0x88
    // on channel 1. The high byte travels first, so 0xE03A is seen as "e0 3a", though the
    // function's arguments are low before high.
    EXPECT_EQ(tun_only(tun_traffic(), 'R'), (std::vector<std::string>{"R10/18@81=e0 3a ", "R10/20@88=e0 3a "}));
    EXPECT_EQ(fpga->bytes[TUN_REG_CHANNEL], 0);

    // Ports and registers from stored settings and requests are refused
    // before they index the tables.
    struct {
        // The refused values sit just outside the ranges where they can: slot 5 of 4, port 0 and
        // 37 of 36, register 7 of 0 to 6.
        const char *name;
        int32_t slot, port;
        uint32_t reg;
    } refused[] = {
        {"slot 5", 5, 1, 1}, {"slot 0", 0, 1, 1}, {"port 37", 1, 37, 1}, {"port 0", 1, 0, 1}, {"register 7", 1, 1, 7},
    };
    for (const auto &k : refused) {
        SCOPED_TRACE(k.name);
        sim_log_clear();
        EXPECT_EQ(read_cdr_reg(c, k.slot, k.port, k.reg, &low, &high), -1);
        EXPECT_EQ(write_cdr_reg(c, k.slot, k.port, k.reg, 0, 0), -1);
        // The -1 alone could also come from a failed transfer; the empty traffic shows that no CDR
        // transfer was completed for the refused request.
        EXPECT_TRUE(tun_only(tun_traffic(), 'R').empty());
        EXPECT_TRUE(tun_only(tun_traffic(), 'W').empty());
    }
}

TEST_F(BpTuningCdr, WritesAreVerifiedOnTheWritableBits)
{
    start(621);
    // Every case writes 0x1FFF to register 0, whose writable bits are 0x1F03, so a good write
    // reads back as 0x1F03. nack counts the transfers to refuse, with -1 for all of them;
    // stuck_mask picks the bits that are held and stuck_bits their level.
    struct {
        const char *name;
        uint16_t stuck_mask, stuck_bits;
        int nack;
        int answer;
        uint16_t reads;
        int wrong_lines, cant_write_lines;
    } cases[] = {
        {"only the writable bits are compared", 0, 0, 0, 0, 0x1F03, 0, 0},
        {"a stuck bit outside the mask is not compared", 0x0080, 0x0080, 0, 0, 0x1F83, 0, 0},
        {"a stuck bit inside the mask fails every try", 0x0100, 0, 0, -1, 0x1E03, 4, 0},
        {"a NACK on the first try", 0, 0, 1, 0, 0x1F03, 0, 1},
        {"a device that never answers", 0, 0, -1, -1, 0, 0, 4},
    };
    sim_hd_lqd_bp_cdr *d = cdr_dev(TUN_CDR_1_1);
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        // Each case starts from the power-on values, and the faults are put in afterwards, on
        // channel 1, register 0.
        d->power_on();
        d->stuck_mask[1][0] = k.stuck_mask;
        d->stuck_bits[1][0] = k.stuck_bits;
        d->nack = k.nack;
        testlog::clear();
        // The low byte comes before the high byte in the call, while the log line expected below
        // prints them as 1f:ff, high first.
        EXPECT_EQ(write_cdr_reg(c, 1, 1, 0, 0xFF, 0x1F), k.answer);
        d->nack = 0;
        // With a device that never answered there is no written value to check; the 0 in that row
        // is a filler.
        if (k.nack >= 0) {
            EXPECT_EQ(cdr(TUN_CDR_1_1, 0), k.reads);
        }
        // A value that does not match and a NACK are logged differently, once per try, and there
        // are four tries in all: the stuck bit gives 4 wrong-value lines, the single NACK gives
        // one can't-write line and then succeeds.
        EXPECT_EQ(testlog::count("Wrong value found Actual:"), k.wrong_lines);
        EXPECT_EQ(testlog::count("Can't write:1f:ff to cdr address: 87, group:a, devid:20, channel:1, port:1.1.1 [1]"),
                  k.cant_write_lines);
        EXPECT_EQ(testlog::count("Failed to write to cdr reg:87, group:a, devid:20 channel:1, port:1.1.1 [1], after 4 "
                                 "tries"),
                  k.answer ? 1 : 0);
        // The channel switch must return to 0 on the failing paths as well, not just after a good
        // write.
        EXPECT_EQ(fpga->bytes[TUN_REG_CHANNEL], 0);
    }
}

TEST_F(BpTuningCdr, ConfigurationTypesTuneRegistersOneAndTwo)
{
    start(621);
    // A type replaces the high byte of register 1 and the whole of register 2, and leaves the low
    // byte of register 1 alone: 0xE03E under type 2 becomes 0xE43E, with the bypass bit 0x04 still
    // set. Types without settings of their own still answer 0.
    struct {
        const char *name;
        uint16_t reg1_before;
        uint32_t type;
        uint16_t reg1, reg2;
    } cases[] = {
        {"type 1 keeps the initial values", 0xE03A, 1, 0xE03A, 0x0D00},
        {"type 2", 0xE03A, 2, 0xE43A, 0x1B0D},
        {"type 10", 0xE03A, 10, 0xE73A, 0x180E},
        {"type 12 is type 1's", 0xE03A, 12, 0xE03A, 0x0D00},
        {"type 2 keeps a bypass", 0xE03E, 2, 0xE43E, 0x1B0D},
        {"type 8 changes nothing", 0xE03A, 8, 0xE03A, 0x0D00},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        // Back to the initial values, so that the type of the case before cannot show up in this
        // one.
        cdr_dev(TUN_CDR_1_9)->power_on();
        // The old value goes in through the driver, split into low and high byte: 0xE03E is passed
        // as 0x3E, 0xE0.
        ASSERT_EQ(write_cdr_reg(c, 1, 9, 1, static_cast<uint8_t>(k.reg1_before), k.reg1_before >> 8), 0);
        EXPECT_EQ(hd_lqd_144_hs_vts_set_cdr_config_type(c, 1, 9, k.type), 0);
        EXPECT_EQ(cdr(TUN_CDR_1_9, 1), k.reg1);
        EXPECT_EQ(cdr(TUN_CDR_1_9, 2), k.reg2);
    }
}

TEST_F(BpTuningCdr, BypassAndEnableKeepTheirBits)
{
    start(621);
    // Set-up left every CDR at its initial values: disabled (until its
    // port driver enables it), not bypassed.
    int32_t value = 7;
    // The admin request answers 0 but leaves the caller's variable alone; the 7 put in beforehand
    // makes that visible.
    EXPECT_EQ(hd_lqd_144_hs_vts_bp_cdr_get_enable(c, 1, 9, &value, GET_OP_ADMIN), 0);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(hd_lqd_144_hs_vts_bp_cdr_get_enable(c, 1, 9, &value, GET_OP_OPER), 0);
    // Bit 0x20 of register 1 disables the CDR, and it is set in the initial 0xE03A, so the
    // operational state is 0.
    EXPECT_EQ(value, 0);

    // The steps build on each other, so their order matters: enabling clears 0x20 (0xE03A to
    // 0xE01A), bypassing sets 0x04 (0xE01A to 0xE01E), and neither touches the other's bit.
    struct {
        const char *name;
        int (*op)(element *, int32_t, int32_t, int32_t, int);
        // For the enable and bypass operations this is a flag; for
        // hd_lqd_144_hs_vts_set_bp_cdr_state it is the board id of the card, from which the bypass
        // is derived.
        int32_t value;
        int set_op;
        uint16_t reg1;
    } steps[] = {
        {"disable", hd_lqd_144_hs_vts_bp_cdr_set_enable, 0, SET_OP_COMMIT, 0xE03A},
        {"enable only at commit", hd_lqd_144_hs_vts_bp_cdr_set_enable, 1, SET_OP_CHECK, 0xE03A},
        {"enable", hd_lqd_144_hs_vts_bp_cdr_set_enable, 1, SET_OP_COMMIT, 0xE01A},
        {"bypass", hd_lqd_144_hs_vts_bypass_bp_cdr, 1, SET_OP_COMMIT, 0xE01E},
        {"no bypass", hd_lqd_144_hs_vts_bypass_bp_cdr, 0, SET_OP_COMMIT, 0xE01A},
        {"another card is bypassed", hd_lqd_144_hs_vts_set_bp_cdr_state, 386, SET_OP_COMMIT, 0xE01E},
        {"the 10G multi-rate card is used", hd_lqd_144_hs_vts_set_bp_cdr_state, 592, SET_OP_COMMIT, 0xE01A},
    };
    EXPECT_EQ(cdr(TUN_CDR_1_9, 1), 0xE03A);
    for (const auto &k : steps) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(k.op(c, 1, 9, k.value, k.set_op), 0);
        EXPECT_EQ(cdr(TUN_CDR_1_9, 1), k.reg1);
    }
    EXPECT_EQ(hd_lqd_144_hs_vts_bp_cdr_get_enable(c, 1, 9, &value, GET_OP_OPER), 0);
    EXPECT_EQ(value, 1);
}

TEST_F(BpTuningCdr, DebugRegistersOfTheCdrs)
{
    start(621);
    fresh();
    // On a get the third field is a count: 3 registers from number 5. Registers 5 and 6 are
    // printed before 7 is refused, so the request answers -1 even though part of it was carried
    // out.
    reg_request get = {REG_TYPE_CDR, 5, 3, 37, 1};
    EXPECT_EQ(c->ops->get_reg(c, &get), -1);
    EXPECT_TRUE(testlog::contains("Port:1.2.1 [37], Reg:5, Data:0"));
    EXPECT_TRUE(testlog::contains("Port:1.2.1 [37], Reg:6, Data:a915"));
    EXPECT_TRUE(testlog::contains("CDR Reg Num:7, is out of range or belongs to another port"));

    struct {
        const char *name;
        uint32_t system_port;
        const char *text;
    } refused[] = {
        {"system port 145", 145, "system port num is out of range: 145"},
        {"system port 0", 0, "system port num is out of range: 0"},
    };
    for (const auto &k : refused) {
        SCOPED_TRACE(k.name);
        // On a set the third field is the value to write, not a count. System ports run from 1 to
        // 144, and both neighbours of that range are tried.
        reg_request set = {REG_TYPE_CDR, 0, 0x0101, k.system_port, 1};
        EXPECT_EQ(c->ops->set_reg(c, &set), -1);
        EXPECT_TRUE(testlog::contains(k.text));
    }

    reg_request set = {REG_TYPE_CDR, 3, 0x0041, 37, 1};
    EXPECT_EQ(c->ops->set_reg(c, &set), 0);
    EXPECT_EQ(cdr(TUN_CDR_2_1, 3), 0x0041);
    EXPECT_TRUE(testlog::contains("Writing 41 to Reg:3 in Port:1.2.1 [37], OK"));

    // Reset and release: the CDRs forget their settings.
    reg_request reset = {REG_TYPE_CDR, 0, 0, HS_CDR_DEBUG_ALL, 1};
    EXPECT_EQ(c->ops->set_reg(c, &reset), 0);
    // The 0x0041 written above is gone, which shows that the reset reached the devices and was not
    // just logged.
    EXPECT_EQ(cdr(TUN_CDR_2_1, 3), 0);
    EXPECT_TRUE(testlog::contains(", Reset all CDRs is done"));
    EXPECT_TRUE(testlog::contains(", Un-Reset all CDRs is done"));
    // Registers 10 and 11 end at the values set-up writes to them, so the CDRs are not left held
    // in reset.
    EXPECT_EQ(fpga->bytes[10], 0xFF);
    EXPECT_EQ(fpga->bytes[11], 1);

    // The other register types are the core's.
    reg_request fpga_get = {1, 3, 1, 0, 1};
    testlog::clear();
    EXPECT_EQ(c->ops->get_reg(c, &fpga_get), 0);
    EXPECT_TRUE(testlog::contains("Reg:3, Data:1"));
}

// ---- the high-speed chassis -----------------------------------------------------------------

class BpTuningHs : public BpTuningKit {
protected:
    // The connection 1.9 -> 3.4 from a card of the board id.
    port_pair conn(uint32_t card, uint32_t prev_slot = 0, uint32_t prev_port = 0)
    {
        // The cross-point positions 0x53 and 0x5F are what the tests find again in the traffic as
        // "X53/6" and "X5f/4". A previous slot and port of 0 mean that there is no former source
        // to set back.
        return {.in_slot = 1, .in_port = 9, .out_port = 4, .out_slot = 3, .in_xp = 0x53, .out_xp = 0x5F,
                .prev_in_slot = prev_slot, .prev_in_port = prev_port, .in_card = card};
    }

    // A digit-format set with these rows.
    void digits(std::vector<individual_config_ver1> rows)
    {
        // Free first, so that records and flags of an earlier case are gone before version 1
        // selects the digit format.
        bp_config_set_free(&hd_lqd_hs_bp_config);
        hd_lqd_hs_bp_config.header.ver = 1;
        hd_lqd_hs_bp_config.rows = std::move(rows);
        // The flag makes even an empty list count as read; without it a connection would take the
        // path of a list that can't be built.
        hd_lqd_hs_bp_config.rows_loaded = true;
    }
};

// The tests that read the flash region (slow under the sanitizers) run as
// a suite of their own.
class BpTuningFlash : public BpTuningHs {};

TEST_F(BpTuningHs, SetUpReleasesAndInitialisesEveryCdrAndPosition)
{
    start(621);
    std::vector<std::string> t = tun_traffic();
    // The order is part of the check: the start-up writes and the release of the CDRs through
    // registers 10 and 11 come before the levels of the 144 positions.
    std::vector<std::string> want = {"F3=1", "F97=1", "X8b/2=8,0", "F10=ff", "F11=1"};
    for (int n = 0; n < 144; n++) {
        want.push_back("X" + tun_hex(n) + "/4=2,0");
        want.push_back("X" + tun_hex(n) + "/6=40,0");
    }
    std::vector<std::string> set_up;
    // Other FPGA registers are written during plug-in too; only those belonging to the set-up
    // steps are kept for the comparison.
    for (const std::string &s : t)
        if (s[0] == 'X' || s == "F3=1" || s == "F97=1" || s.rfind("F10=", 0) == 0 || s.rfind("F11=", 0) == 0)
            set_up.push_back(s);
    // The carrier-card slots are empty: nothing else is written.
    EXPECT_EQ(set_up, want);
    // Three register writes for each of the 144 CDR channels, 432 in all. A retried write would
    // make the count larger, so this also shows that none was needed.
    EXPECT_EQ(tun_only(t, 'W').size(), 144u * 3);
    EXPECT_EQ(cdr(TUN_CDR_2_1, 6), 0xA915);
    EXPECT_FALSE(testlog::contains("Failed to write to cdr"));
    EXPECT_EQ(to_chassis(c)->ch_info.set_mapped_backplane, hd_lqd_144_hs_vts_set_mapped_backplane);
    EXPECT_EQ(to_chassis(c)->ch_info.bp_cdr_get_enable, hd_lqd_144_hs_vts_bp_cdr_get_enable);
}

TEST_F(BpTuningHs, ACardsSetUpBypassesItsCdrs)
{
    start(621, "", false, R"({"slot": 2, "board_id": 386},)");
    ASSERT_NE(slot_at(2), nullptr);
    // The card in slot 2 has its bypass bit set without any connection being made, while the empty
    // slot 1 keeps the initial value.
    EXPECT_EQ(cdr(TUN_CDR_2_1, 1) & 0x04, 0x04);
    EXPECT_EQ(cdr(TUN_CDR_1_1, 1) & 0x04, 0);
}

TEST_F(BpTuningFlash, AMarkedChassisReadsItsConfigurationAgain)
{
    // The row reads: input slot 1 port 9, output slot 3 port 4, type 10.
    start(621, "1 09 3 04 10", true);
    EXPECT_TRUE(testlog::contains(": reading xfl bp config"));
    // Register 3 is the first one set-up writes. It is still 0, so the configuration was read
    // without disturbing a chassis that is already running.
    EXPECT_EQ(fpga->bytes[3], 0);  // not set up
    EXPECT_EQ(hd_lqd_hs_bp_config.header.ver, 1);
    ASSERT_EQ(hd_lqd_hs_bp_config.rows.size(), 1u);
    EXPECT_EQ(hd_lqd_hs_bp_config.rows[0].config_type, 10u);
}

TEST_F(BpTuningFlash, APlugInOnASlowBusReadsItsConfigurationAcrossPolls)
{
    // 2,400 bytes where a byte takes a millisecond: the read outlasts a poll.
    std::string file = "1 09 3 04 10\n";
    // Each row is 13 bytes with its newline, so the loop stops at 185 rows or 2,405 bytes. At a
    // millisecond a byte that is well over two seconds, against half a second for a poll.
    while (file.size() < 2400)
        file += "2 01 4 02 03\n";
    // The manual clock must be in place before the start, because plug-in and the first poll are
    // timed as well.
    testclock::manual clock;
    int64_t t0 = clock_monotonic_ms();
    start(621, file, false, "", 1000);
    EXPECT_LE(clock_monotonic_ms() - t0, 1100);  // plug-in and first poll, half a second each at most
    // Everything below needs the read to be still under way; if it had finished, the fallback
    // could not be seen.
    ASSERT_TRUE(bp_config_reading(&hd_lqd_hs_bp_config));
    EXPECT_FALSE(hd_lqd_hs_bp_config.rows_loaded);

    // Meanwhile a connection gets the fixed table's type, said once a read
    // (the read asked again here, so that the set-up's own connections
    // leave the count alone).
    bp_config_ask(c, &hd_lqd_hs_bp_config);
    fresh();
    port_pair pp = conn(592);
    // The same connection is set twice on purpose: the message may come once a read, and the
    // connection must be remembered once, as the count of 1 further down shows.
    EXPECT_EQ(hd_lqd_144_hs_vts_set_mapped_backplane(c, &pp), 0);
    EXPECT_EQ(hd_lqd_144_hs_vts_set_mapped_backplane(c, &pp), 0);
    EXPECT_EQ(1, testlog::count("the backplane configuration is still being read"));
    EXPECT_TRUE(testlog::contains("Can't build bp config list"));

    // The chassis's polls read on; the connection gets the file's type
    // once it is read.
    fresh();
    int polls = 0;
    // The limit of 20 polls ends the test with a failure, not a hang, if the read never finishes.
    for (; polls < 20 && bp_config_reading(&hd_lqd_hs_bp_config); polls++) {
        t0 = clock_monotonic_ms();
        c->ops->poll(c);
        // Each poll has to give up its turn after about half a second, so that a slow loader does
        // not hold up the daemon.
        EXPECT_LE(clock_monotonic_ms() - t0, 550);
    }
    EXPECT_GE(polls, 2);
    EXPECT_FALSE(bp_config_reading(&hd_lqd_hs_bp_config));
    // One row for every 13 bytes: no row was lost or split where the read was broken off between
    // two polls.
    ASSERT_EQ(hd_lqd_hs_bp_config.rows.size(), file.size() / 13);
    EXPECT_EQ(hd_lqd_hs_bp_config.rows[0].config_type, 10u);
    // Finishing the read tunes the waiting connection by itself, without another call from here;
    // it moves from the fixed table's type to type 10.
    EXPECT_EQ(1, testlog::count("1 connections set meanwhile are tuned again"));
    EXPECT_EQ(1, testlog::count("(1)LOC:1.9, config_type=10"));
    fresh();
    EXPECT_EQ(hd_lqd_144_hs_vts_set_mapped_backplane(c, &pp), 0);
    EXPECT_TRUE(testlog::contains("(1)LOC:1.9, config_type=10"));
    EXPECT_FALSE(testlog::contains("still being read"));
    // Once the list is loaded, a connection is tuned directly and is no longer put aside for
    // later.
    EXPECT_FALSE(testlog::contains("tuned again"));
}

TEST_F(BpTuningHs, DigitFormatTypesOfAConnection)
{
    start(621);
    // Type 1 from the flash rows means no special setting, so the lookup goes on to the fixed
    // table, which has type 2 for 1.9 to 3.4. The first row list differs from the connection in
    // its output port, 5 instead of 4, and so does not match. Where two rows match, the first one
    // wins: 10, not 7.
    struct {
        const char *name;
        std::vector<individual_config_ver1> rows;
        uint32_t card;
        // The text "(1)" marks the lookup in the flash rows and "(2)" the one in the fixed table;
        // an empty list means that no lookup line is checked.
        std::vector<const char *> lines;
        uint16_t reg1, reg2;
        std::vector<std::string> levels;
    } cases[] = {
        {"no flash row: the fixed table's type 2",
         {{1, 9, 3, 5, 10}},
         592,
         {"(1)LOC:1.9, config_type=1", "(2)LOC:1.9, config_type=2"},
         0xE43A,
         0x1B0D,
         {"X5f/4=2,0", "X53/6=40,0"}},
        {"a type-1 flash row ends the same",
         {{1, 9, 3, 4, 1}},
         592,
         {"(1)LOC:1.9, config_type=1", "(2)LOC:1.9, config_type=2"},
         0xE43A,
         0x1B0D,
         {"X5f/4=2,0", "X53/6=40,0"}},
        {"a type-10 flash row",
         {{1, 9, 3, 4, 10}, {1, 9, 3, 4, 7}},
         592,
         {"(1)LOC:1.9, config_type=10"},
         0xE73A,
         0x180E,
         {"X5f/4=0,1", "X53/6=40,0"}},
        {"an 8G FC card gets type 11", {}, 565, {}, 0xE03A, 0x0D00, {"X5f/4=2,0", "X53/6=80,0"}},
        {"other cards get type 12", {}, 386, {}, 0xE03A, 0x0D00, {"X5f/4=2,0", "X53/6=40,0"}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        digits(k.rows);
        // Needed because types 11 and 12 leave the CDR registers as they are, and the values of
        // the case before would otherwise remain.
        cdr_dev(TUN_CDR_1_9)->power_on();
        fresh();
        port_pair pp = conn(k.card);
        EXPECT_EQ(hd_lqd_144_hs_vts_set_mapped_backplane(c, &pp), 0);
        for (const char *l : k.lines)
            EXPECT_TRUE(testlog::contains(l)) << l;
        // With a special type found in flash the fixed table must not be asked any more.
        if (k.lines.size() == 1) {
            EXPECT_FALSE(testlog::contains("(2)LOC"));
        }
        EXPECT_EQ(cdr(TUN_CDR_1_9, 1), k.reg1);
        EXPECT_EQ(cdr(TUN_CDR_1_9, 2), k.reg2);
        // Compares the full list, so an extra write or a changed order fails too: the output
        // position's page 4 comes first, then the input position's page 6.
        EXPECT_EQ(tun_only(tun_traffic(), 'X'), k.levels);
    }

    // A source slot without a card tunes nothing; the former source returns
    // to type 1.
    digits({});
    // Port 10 is given type 2 first, so that its return to type 1 is a visible change: register 2
    // goes from 0x1B0D to 0x0D00.
    ASSERT_EQ(hd_lqd_144_hs_vts_set_cdr_config_type(c, 1, 10, 2), 0);
    ASSERT_EQ(cdr(TUN_CDR_1_10, 2), 0x1B0D);
    fresh();
    port_pair pp = conn(0, 1, 10);
    EXPECT_EQ(hd_lqd_144_hs_vts_set_mapped_backplane(c, &pp), 0);
    EXPECT_EQ(cdr(TUN_CDR_1_10, 1), 0xE03A);
    EXPECT_EQ(cdr(TUN_CDR_1_10, 2), 0x0D00);
    EXPECT_TRUE(tun_only(tun_traffic(), 'X').empty());

    // A former source outside the CDR tables (from a stored zone) is refused.
    pp = conn(0, 9, 200);
    // Refusing the former source does not fail the connection; the call still answers 0.
    EXPECT_EQ(hd_lqd_144_hs_vts_set_mapped_backplane(c, &pp), 0);
}

TEST_F(BpTuningFlash, RecordFormatFromFlashFixedTableOrDefault)
{
    // A file for another chassis is refused at plug-in: the record format
    // without records.
    CaptureStdout();
    // The capture starts before the daemon does, because the mismatch is printed during plug-in.
    start(621, "V00258403152024ffffffffffff1093040002004001C1E41A1B0D0000");
    std::string printed = GetCapturedStdout();
    EXPECT_NE(printed.find("Validating IDC failed - mismatch between EEPROM IDC:621 and flash IDC:584."),
              std::string::npos);
    // The version from the file's header is kept although its records are refused, and it alone
    // decides that connections are looked up as records.
    ASSERT_EQ(hd_lqd_hs_bp_config.header.ver, 2);
    ASSERT_FALSE(hd_lqd_hs_bp_config.table.loaded);

    // There is no power-on between these cases: a record writes registers 0 to 3 in full, so each
    // case replaces what the one before left.
    struct {
        const char *name;
        uint32_t card, in_slot, in_port, out_slot, out_port;
        // The default record is reported with the same "fixed list" line as a real row, so that
        // line does not tell the two apart; the registers do. A null line skips the log checks.
        const char *line;
        tun_cdr at;
        uint16_t regs[4];
        std::vector<std::string> levels;
    } cases[] = {
        {"no list: the fixed table", 592, 1, 9, 3, 4, "(2)LOC:1.9, config found in fixed list",
         TUN_CDR_1_9, {0x0101, 0xE43A, 0x1B0D, 0}, {"X5f/4=2,0", "X53/6=40,0"}},
        {"no list, no fixed row: the default record", 592, 1, 1, 2, 2, "(2)LOC:1.1, config found in fixed list",
         TUN_CDR_1_1, {0x0101, 0xE03A, 0x0D00, 0}, {"X5f/4=2,0", "X53/6=40,0"}},
        {"an 8G FC card", 565, 1, 9, 3, 4, nullptr, TUN_CDR_1_9, {0x0101, 0xE03A, 0x0D00, 0},
         {"X5f/4=2,0", "X53/6=80,0"}},
        {"other cards", 386, 1, 9, 3, 4, nullptr, TUN_CDR_1_9, {0x0101, 0xE03A, 0x0D00, 0},
         {"X5f/4=2,0", "X53/6=40,0"}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        fresh();
        port_pair pp = {.in_slot = k.in_slot, .in_port = k.in_port, .out_port = k.out_port, .out_slot = k.out_slot,
                        .in_xp = 0x53, .out_xp = 0x5F, .in_card = k.card};
        EXPECT_EQ(hd_lqd_144_hs_vts_set_mapped_backplane(c, &pp), 0);
        if (k.line) {
            EXPECT_TRUE(testlog::contains("Can't build bp config list"));
            EXPECT_TRUE(testlog::contains(k.line));
        }
        for (int r = 0; r < 4; r++)
            EXPECT_EQ(cdr(k.at, r), k.regs[r]) << r;
        EXPECT_EQ(tun_only(tun_traffic(), 'X'), k.levels);
    }

    // The records carry the CDR's bypass and disable bits as they are:
    // above, the initial values' disable (0x20) and no bypass (0x04).
    // A flash record wins, and keeps them too.
    bp_config_table &table = hd_lqd_hs_bp_config.table;
    // After the two ports the bytes come in pairs, high before low: 0x01,0x23 is the page 4 level,
    // seen as "23,1"; 0x00,0xC0 the page 6 level; then CDR registers 0 to 3.
    table.records = {{1, 9, 3, 4, 0x01, 0x23, 0x00, 0xC0, 0x01, 0x41, 0x04, 0x1A, 0x0A, 0x0B, 0x00, 0xCF}};
    table.loaded = true;
    // Bypassed and disabled beforehand, so both bits are set in the CDR while the record's low
    // byte 0x1A has neither.
    ASSERT_EQ(hd_lqd_144_hs_vts_bypass_bp_cdr(c, 1, 9, 1, SET_OP_COMMIT), 0);
    ASSERT_EQ(hd_lqd_144_hs_vts_bp_cdr_set_enable(c, 1, 9, 0, SET_OP_COMMIT), 0);
    fresh();
    port_pair pp = conn(592);
    EXPECT_EQ(hd_lqd_144_hs_vts_set_mapped_backplane(c, &pp), 0);
    EXPECT_TRUE(testlog::contains("(1)LOC:1.9, special config found in flash"));
    // The low byte is the record's 0x1A with the CDR's own 0x20 and 0x04 added: 0x3E.
    EXPECT_EQ(cdr(TUN_CDR_1_9, 1), 0xE43E);
    EXPECT_EQ(cdr(TUN_CDR_1_9, 3), 0x00CF);
    EXPECT_EQ(tun_only(tun_traffic(), 'X'), (std::vector<std::string>{"X5f/4=23,1", "X53/6=c0,0"}));
    // The CDR's bits must be merged into a copy; if they were stored in the record, later
    // connections would inherit this moment's bypass.
    EXPECT_EQ(table.records[0].cdr_reg_1_lsb, 0x1Au);
}

TEST_F(BpTuningHs, PrintsItsConfigurationWithCdrColumns)
{
    start(621);
    bp_meta_info &h = hd_lqd_hs_bp_config.header;
    snprintf(h.version, sizeof h.version, "V002");
    h.ver = 2;
    // The same byte pairs as four-digit columns: 0xE4,0x1A prints as e41a. Ports are printed with
    // two digits, 9 as 09.
    hd_lqd_hs_bp_config.table.records = {{1, 9, 3, 4, 0x00, 0x02, 0x00, 0x40, 0x01, 0xC1, 0xE4, 0x1A, 0x1B, 0x0D, 0, 0}};
    hd_lqd_hs_bp_config.table.loaded = true;
    CaptureStdout();
    EXPECT_EQ(c->ops->get_bp_config(c), 0);
    EXPECT_NE(GetCapturedStdout().find("1.09 3.04 0002 0040 01c1 e41a 1b0d 0000 \n"), std::string::npos);
}

// ---- the 8X and 36-port chassis -----------------------------------------------------------------

class BpTuning8x : public BpTuningKit {};

TEST_F(BpTuning8x, SetUpWritesItsFourSteps)
{
    start(584);
    std::vector<std::string> set_up;
    for (const std::string &s : tun_traffic())
        if (s[0] == 'X' || s == "F3=1" || s == "F97=1" || s.rfind("F10=", 0) == 0 || s.rfind("F11=", 0) == 0)
            set_up.push_back(s);
    // Registers 10 and 11, which release the CDRs on the high-speed chassis, are missing here, and
    // so are the per-position levels.
    EXPECT_EQ(set_up, (std::vector<std::string>{"F3=1", "F97=1", "X8b/2=8,0", "X83/2=0,0"}));
    EXPECT_TRUE(tun_only(tun_traffic(), 'W').empty());
    const ch_info &ci = to_chassis(c)->ch_info;
    EXPECT_EQ(ci.set_mapped_backplane, hd_lqd_8x_vts_set_mapped_backplane);
    int32_t value = 0;
    // The getter is still installed, so callers need no null check; it says through CSL_NO_VALUE
    // that there is nothing to report.
    EXPECT_EQ(ci.bp_cdr_get_enable(c, 1, 1, &value, GET_OP_OPER), CSL_NO_VALUE);
}

TEST_F(BpTuning8x, ConnectionsGetTheLevelsOfTheirTypeOrRecord)
{
    start(584);
    // The version picks the lookup: 1 uses the rows, 0 and 2 the records. A listed case fills
    // both, with type 3 in the row and 0x44 in the record, so that the levels show which one was
    // used.
    struct {
        const char *name;
        int32_t ver;
        bool listed;
        uint32_t card;
        const char *line;
        std::vector<std::string> levels;
    } cases[] = {
        {"digits: the 8G FC card's flash row", 1, true, 565, "(1)LOC:1.9, 8x_config_type=3", {"X5f/4=2,0", "X53/6=c0,0"}},
        {"digits: the 8G FC card without a row", 1, false, 565, "(1)LOC:1.9, 8x_config_type=1",
         {"X5f/4=2,0", "X53/6=80,0"}},
        {"digits: the SAS card", 1, true, 622, nullptr, {"X5f/4=0,1", "X53/6=80,0"}},
        {"digits: other cards", 1, true, 386, nullptr, {"X5f/4=2,0", "X53/6=80,0"}},
        {"records: the 8G FC card's flash record", 2, true, 565, "8x-LOC:1.9, special config found in flash",
         {"X5f/4=44,0", "X53/6=c0,0"}},
        {"records: no list", 2, false, 565, "Can't build 8x bp config list", {"X5f/4=2,0", "X53/6=80,0"}},
        {"records: the SAS card", 2, true, 622, nullptr, {"X5f/4=0,1", "X53/6=80,0"}},
        {"records: most cards", 0, false, 592, nullptr, {"X5f/4=2,0", "X53/6=80,0"}},
        {"no card", 2, true, 0, nullptr, {}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        bp_config_set &set = hd_lqd_8x_bp_config;
        // Frees the previous case's lists, so that an unlisted case really has none.
        bp_config_set_free(&set);
        set.header.ver = k.ver;
        if (k.listed) {
            set.rows = {{1, 9, 3, 4, 3}};
            set.rows_loaded = true;
            set.table.records = {{1, 9, 3, 4, 0x00, 0x44, 0x00, 0xC0, 0, 0, 0, 0, 0, 0, 0, 0}};
            set.table.loaded = true;
        }
        fresh();
        port_pair pp = {.in_slot = 1, .in_port = 9, .out_port = 4, .out_slot = 3, .in_xp = 0x53, .out_xp = 0x5F,
                        .in_card = k.card};
        EXPECT_EQ(hd_lqd_8x_vts_set_mapped_backplane(c, &pp), 0);
        if (k.line) {
            EXPECT_TRUE(testlog::contains(k.line)) << k.line;
        }
        // Without a card in the source slot the expected list is empty: no level may be written.
        EXPECT_EQ(tun_only(tun_traffic(), 'X'), k.levels);
    }
    // The last case left its lists loaded; they are freed so that the print takes the path without
    // a file, which still answers 0.
    bp_config_set_free(&hd_lqd_8x_bp_config);
    CaptureStdout();
    EXPECT_EQ(c->ops->get_bp_config(c), 0);
    EXPECT_EQ(GetCapturedStdout(), "BP Configuration File doesn't exist\n");
}

TEST_F(BpTuning8x, The36PortChassisLooksUpThe10GMultiRateCard)
{
    start(670);
    EXPECT_EQ(to_chassis(c)->row->driver, &hd_lqd_36_vts_chas_modular_driver);
    // The 36-port chassis shares this set with the 8X chassis, so the rows go in here.
    bp_config_set &set = hd_lqd_8x_bp_config;
    set.header.ver = 1;
    set.rows = {{1, 9, 1, 4, 2}};
    set.rows_loaded = true;
    fresh();
    // Input and output are both in slot 1, and the positions differ from the other tests, so the
    // writes show up as X6 and X5.
    port_pair pp = {.in_slot = 1, .in_port = 9, .out_port = 4, .out_slot = 1, .in_xp = 5, .out_xp = 6,
                    .in_card = 592};
    EXPECT_EQ(to_chassis(c)->ch_info.set_mapped_backplane(c, &pp), 0);
    EXPECT_TRUE(testlog::contains("(1)LOC:1.9, 36LQD_config_type=2"));
    EXPECT_EQ(tun_only(tun_traffic(), 'X'), (std::vector<std::string>{"X6/4=2,0", "X5/6=40,0"}));
}

TEST_F(BpTuning8x, The36PortVoltagesAndFans)
{
    start(674);
    sim_named n{};
    for (const char *name : {"adc1", "adc2"}) {
        ASSERT_TRUE(sim_find_named(name, &n)) << name;
        // Both converters deliver 0xFF in each byte, the top of their range, so the voltages below
        // show the scale applied to each row.
        dynamic_cast<sim_memory *>(n.placement->device.get())->bytes = {0xFF, 0xFF};
    }
    EXPECT_EQ(hd_lqd_36_vts_chas_scan_voltage_monitor(c), 0);
    // The scan also moves the channel switch back to 0 when it is done.
    EXPECT_EQ(fpga->bytes[TUN_REG_CHANNEL], 0);
    struct {
        uint32_t id;
        float volts;
    } rows[] = {{30, 5.0f}, {34, 6.6f}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.id);
        metamib_row *row = metamib_table_get_row(100000, r.id);
        ASSERT_NE(row, nullptr);
        // The value is copied out before the row is put back, because the row should not be used
        // after that.
        float volts = row->oper.d.f;
        metamib_table_put_row(row);
        EXPECT_NEAR(volts, r.volts, 1e-6f);
    }

    // Fans 1 and 2 each have a bit of their own in register 88, 0x10 and 0x20: set gives status 2,
    // clear gives 3. Trying each fan with the other's bit would catch swapped masks. Fan 3 answers
    // 1 even with all bits set.
    struct {
        int fan;
        uint8_t reg88;
        int32_t status;
    } fans[] = {{1, 0x10, 2}, {1, 0x20, 3}, {2, 0x20, 2}, {2, 0x10, 3}, {3, 0xFF, 1}};
    const ChassisOps *ops = to_chassis(c)->chassis_ops;
    for (const auto &f : fans) {
        SCOPED_TRACE(f.fan);
        setReg(c->pout, 88, f.reg88);
        // None of the expected states is 0, so a status that was never filled in fails the
        // comparison.
        int32_t status = 0;
        EXPECT_EQ(ops->getFanStatus(c, f.fan, &status), 0);
        EXPECT_EQ(status, f.status);
    }
}

}  // namespace
