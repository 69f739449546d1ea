// The carrier-card port driver in process against the kit's cross-connect
// chassis (board 384, two io slots) with carrier cards and SFPs: sources
// programmed into the cross-point, the dark-when-unmapped rule, mapping
// type, protocol capabilities, path transmitters and their rights check,
// I2C speed and the backplane CDR that follows the pluggable.
#include "sbtd/ports/hd_lqd_sfp_port.h"

#include "libwirecall/client.h"
#include "libwirecall/server.h"
#include "sbtd/chassis/hd_lqd.h"
#include "sbtd/core/bits.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/csl/csl.h"
#include "sbtd/csl/csl_paths.h"
#include "sbtd/auth/loc-auth.h"
#include "simhw/chassis.h"
#include "simhw/control.h"
#include "simhw/modules/hd_lqd.h"
#include "simhw/simhw.h"
#include "simhw/slots.h"
#include "kit_fixture.h"
#include "testlog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Tags under which the tests seed the user store and read it back. They have to agree with the
// tags the driver looks up, or a seeded setting would go unnoticed at plug-in.
constexpr uint32_t TAG_ENABLE_ADMIN = 278;
constexpr uint32_t TAG_PROTO_ADMIN = 337;
constexpr uint32_t TAG_TRANSMIT_UNMAPPED = 345;
constexpr uint32_t TAG_ZONE_IFINDEX = 348;
constexpr uint32_t TAG_I2C_SPEED = 791;
// Rows of these two tables are keyed by name, a user's or a group's, and not by a port location.
constexpr uint32_t TABLE_USER = 39;
constexpr uint32_t TABLE_GROUP = 40;
constexpr uint32_t TAG_USER_GROUPS = 821;
constexpr uint32_t TAG_PORTS_READ = 828;
constexpr uint32_t TAG_PORTS_WRITE = 829;

constexpr uint32_t REG_STATUS = 8;      // card FPGA: status of port p at 8 + p - 1
constexpr uint8_t STATUS_DISABLE = 0x08;  // bit 3: the transmitter is off
// Found in an output's cross-point register when no input feeds it.
constexpr uint8_t XP_DISCONNECT = 0xFF;

// Builds a location in chassis 1 from the ifindex 100000 + slot * 1000 + port, so slot 2 port 1 is
// 102001.
location port_loc(int32_t slot, int32_t port)
{
    location loc;
    loc_from_ifindex(&loc, static_cast<uint32_t>(100000 + slot * 1000 + port));
    return loc;
}

void store_int(const location &loc, uint32_t tag, int32_t value)
{
    csl_array *ary = csl_user_find_or_insert(&loc);
    // An entry already stored under the tag is destroyed first, so calling this again for the same
    // port replaces the value.
    if (csl_entry *old = csl_array_find(ary, tag))
        csl_entry_destroy(old);
    csl_entry ent;
    csl_entry_init_value(&ent, tag);
    ent.v.d.i32 = value;
    csl_array_insert(ary, &ent);
}

int32_t stored_int(const location &loc, uint32_t tag)
{
    // The return code of the lookup is dropped. This value shows through when nothing was stored,
    // and it equals no setting the tests use.
    int32_t value = -12345;
    ro_tree_read_locked lock;
    csl_integer_get(&loc, tag, &value, GET_OP_ADMIN);
    return value;
}

// Takes the message a driver call left on the element and frees it, so the next case starts
// without one. The text is cut by its length and not by a terminator, and a missing buffer counts
// as empty.
std::string msg_of(element *e)
{
    std::string text = e->msg.buf ? std::string(e->msg.buf, e->msg.len) : "";
    sbfree(&e->msg);
    return text;
}

// Recording stand-in of the chassis's backplane CDR switch.
struct cdr_call {
    int32_t slot, port, value;
    int set_op;
};
// Shared by the whole test program, so a test clears it before it counts.
std::vector<cdr_call> cdr_calls;

// Reports success, so the driver goes on as if the chassis had switched the CDR.
int record_cdr(element *, int32_t slot, int32_t port, int32_t value, int set_op)
{
    cdr_calls.push_back({slot, port, value, set_op});
    return 0;
}

// Fixture for the carrier-card port tests. A test may first push settings into stored, then calls
// start(), which builds the chassis, starts the daemon and publishes the read-only copy. Driver
// calls are then made on the live element from poller_tree, or on its counterpart in ro_tree where
// a request handler would use that. Results are checked in pmem, in the card's status byte through
// status(), in the cross-point through fpga, and in the order of the bus traffic in sim_log().
class HdLqdSfpPort : public KitTest {
protected:
    // Chassis 384 (slots 1 and 2 are io slots), carrier cards 386 in slots 1
    // and 2 with SFPs in slot 1 ports 1-3, the management module in slot 3.
    // slot2: the entry of slot 2 in place of the plain card.
    void start(const std::string &slot2 = R"({"slot": 2, "board_id": 386})")
    {
        std::string sfps;
        for (int p = 1; p <= 3; p++)
            sfps += std::string(p > 1 ? ", " : "") + kit_sfp(p);
        build_kit(R"({"chassis": {"kind": "zbt", "board_id": 384, "slots": 3, "fpga_version": 33},
                      "management_slot": 3,
                      "slots": [{"slot": 1, "board_id": 386, "pluggables": [)" +
                  sfps + "]}, " + slot2 + R"(, {"slot": 3, "board_id": 457}]})");
        if (HasFatalFailure())
            return;
        fpga = sim_hd_lqd_fpga_of_chassis();
        ASSERT_NE(fpga, nullptr);
        start_daemon();
        poll_system();  // the cards' ports come in on the pass after their cards
        // Makes the ports visible in ro_tree, which some tests look them up in.
        publish_copy();
    }

    // Settings a restored configuration holds before the ports plug in.
    void before_first_poll(void) override
    {
        // Runs inside start(), so whatever a test wants restored must be in the list before it
        // calls start().
        for (const auto &s : stored)
            store_int(s.loc, s.tag, s.value);
    }

    void TearDown() override
    {
        fpga.reset();
        KitTest::TearDown();
    }

    // Looks in the live tree unless another one is given. The result is null once the port's card
    // is gone.
    element *port(int32_t slot, int32_t n, element_tree *tree = nullptr)
    {
        location loc = port_loc(slot, n);
        return GetPortAt(tree ? tree : poller_tree, &loc);
    }

    // Reads the byte from the simulated card itself, so it adds nothing to the bus log and shows
    // only what has really reached the card. A change still waiting in the driver's output
    // registers does not appear until it is flushed.
    uint8_t status(int32_t slot, int32_t n)
    {
        sim_named named{};
        // An EXPECT, because a fatal assertion can only be used in a function that returns void.
        EXPECT_TRUE(sim_find_named("slot " + std::to_string(slot) + "/fpga", &named));
        auto *card = dynamic_cast<sim_memory *>(named.placement->device.get());
        return card->bytes[REG_STATUS + static_cast<uint32_t>(n) - 1];
    }

    // Maps port slot.n as the store does: the stored source, the copy and
    // the live port.
    void map(int32_t slot, int32_t n, int32_t source)
    {
        store_int(port_loc(slot, n), TAG_ZONE_IFINDEX, source);
        {
            // The copy is changed under the write lock and with CACHE, which records the source
            // without touching hardware. The block ends the lock before the COMMIT on the live
            // port.
            ro_tree_write_locked lock;
            ASSERT_EQ(hd_lqd_port_set_zone_ifindex(port(slot, n, ro_tree), source, SET_OP_CACHE), 0);
        }
        ASSERT_EQ(hd_lqd_port_set_zone_ifindex(port(slot, n), source, SET_OP_COMMIT), 0);
    }

    struct setting {
        location loc;
        uint32_t tag;
        int32_t value;
    };
    std::vector<setting> stored;
    std::shared_ptr<sim_hd_lqd_fpga> fpga;
};

TEST_F(HdLqdSfpPort, CarrierCardPortsRunTheDriver)
{
    // For both enable settings 2 means off and 3 means on. The values seeded here differ from what
    // an unset port shows, so finding them in pmem proves that they were read.
    stored.push_back({port_loc(1, 1), TAG_ENABLE_ADMIN, 2});
    stored.push_back({port_loc(1, 1), TAG_TRANSMIT_UNMAPPED, 3});
    stored.push_back({port_loc(1, 1), TAG_I2C_SPEED, 2});
    stored.push_back({port_loc(1, 1), TAG_PROTO_ADMIN, 7});
    ASSERT_NO_FATAL_FAILURE(start());
    element *p = port(1, 1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(to_port(p)->driver, &hd_lqd_port_driver);
    EXPECT_EQ(to_port(p)->port_ops->setZoneIfIndex, hd_lqd_port_set_zone_ifindex);
    EXPECT_TRUE(p->flags & ELEM_XP_MAPPING);
    ASSERT_NE(p->pmem, nullptr);
    EXPECT_EQ(p->pmem->nregs, HD_LQD_PMEM_REGS);
    // The stored settings, read at plug-in.
    EXPECT_EQ(getReg(p->pmem, HD_LQD_PMEM_ENABLE), 2u);
    EXPECT_EQ(getReg(p->pmem, HD_LQD_PMEM_UNMAPPED), 3u);
    EXPECT_EQ(getReg(p->pmem, HD_LQD_PMEM_I2C_SPEED), 2u);
    EXPECT_EQ(getReg(p->pmem, HD_LQD_PMEM_PROTOCOL), 7u);
    EXPECT_EQ(p->i2c_speed, 0x40);
    // A pluggable sits in the cage: the backplane CDR is on.
    EXPECT_EQ(getReg(p->pmem, HD_LQD_PMEM_BP_CDR), 1u);
    // Port 4 has no SFP, which makes it the counterpart to port 1: its backplane CDR stays off.
    EXPECT_EQ(getReg(port(1, 4)->pmem, HD_LQD_PMEM_BP_CDR), 0u);
    EXPECT_EQ(p->ops->metamib_vars[0].id, 25u);
    EXPECT_EQ(p->ops->metamib_vars[1].id, 0u);
}

TEST_F(HdLqdSfpPort, SourcesOutsideTheCrossPointAreRefused)
{
    ASSERT_NO_FATAL_FAILURE(start());
    element *p = port(1, 1);
    ASSERT_NE(p, nullptr);
    // Two kinds of refusal are told apart. A source in chassis 1 with an impossible slot or port
    // gives -1 and one log line, while an ifindex that is not chassis 1's at all gives CSL_REFUSED
    // and no line.
    struct {
        const char *name;
        int32_t s;
        int rc;
        const char *line;
    } cases[] = {
        {"port 37", 101037, -1,
         "Can't map ports, location is out of range (ifindex 101037, in_p 37, in_s 1, max 36, slots 2)\n"},
        {"slot 3 is not an io slot", 103001, -1,
         "Can't map ports, location is out of range (ifindex 103001, in_p 1, in_s 3, max 36, slots 2)\n"},
        // Would cut the input in hardware and record a source.
        {"slot 0 with a port", 100005, -1,
         "Can't map ports, location is out of range (ifindex 100005, in_p 5, in_s 0, max 36, slots 2)\n"},
        // The cross-point is chassis 1's: 201002 would wire 1.1.2 and record 2.1.2.
        {"another chassis", 201002, CSL_REFUSED, nullptr},
        {"no chassis part", 1002, CSL_REFUSED, nullptr},
        {"negative", -101002, CSL_REFUSED, nullptr},
    };
    // A bad source has to be turned away at each stage, SUPPORTED included, with no source
    // recorded and no bus traffic.
    for (const auto &k : cases)
        for (int op : {SET_OP_SUPPORTED, SET_OP_CHECK, SET_OP_CACHE, SET_OP_COMMIT}) {
            SCOPED_TRACE(std::string(k.name) + " op " + std::to_string(op));
            testlog::clear();
            sim_log_clear();
            EXPECT_EQ(hd_lqd_port_set_zone_ifindex(p, k.s, op), k.rc);
            // For the silent rows the count looks for the common start of the message and expects
            // none.
            EXPECT_EQ(testlog::count(k.line ? k.line : "Can't map ports"), k.line ? 1 : 0);
            EXPECT_EQ(to_port(p)->src_ifindex, 0u);
            EXPECT_TRUE(sim_log().empty());
        }

    // Without the cross-connect flag on the chassis: refused before the range.
    chassis_e()->flags &= ~ELEM_XP_MAPPING;
    testlog::clear();
    // The source is out of range on purpose. Getting CSL_REFUSED and no log line, where the table
    // above got -1, shows that the flag is tested first.
    EXPECT_EQ(hd_lqd_port_set_zone_ifindex(p, 101037, SET_OP_CHECK), CSL_REFUSED);
    EXPECT_EQ(testlog::count("Can't map ports"), 0);
    int32_t value = 0;
    EXPECT_EQ(hd_lqd_port_get_zone_ifindex(p, &value, GET_OP_ADMIN), -1);
    // The failed read still sets the value, to -1, so it cannot be taken for the 0 of an unmapped
    // port.
    EXPECT_EQ(value, -1);
    chassis_e()->flags |= ELEM_XP_MAPPING;
}

TEST_F(HdLqdSfpPort, AMappingIsProgrammedAndRecorded)
{
    ASSERT_NO_FATAL_FAILURE(start());
    element *p = port(1, 1);
    ASSERT_NE(p, nullptr);
    // Check and cache change nothing in hardware; the cache records on the copy.
    sim_log_clear();
    EXPECT_EQ(hd_lqd_port_set_zone_ifindex(p, 101002, SET_OP_SUPPORTED), 0);
    EXPECT_EQ(hd_lqd_port_set_zone_ifindex(p, 101002, SET_OP_CHECK), 0);
    EXPECT_EQ(to_port(p)->src_ifindex, 0u);
    EXPECT_TRUE(sim_log().empty());
    EXPECT_EQ(hd_lqd_port_set_zone_ifindex(p, 101002, SET_OP_COMMIT), 0);
    EXPECT_EQ(to_port(p)->src_ifindex, 101002u);
    EXPECT_EQ(fpga->chip_reg(0, 4), 38);  // input 38 feeds output 4 (72a wiring)
    // Source 0 is the request to unmap. It differs from 100005 above, which has slot 0 but names a
    // port and is refused.
    EXPECT_EQ(hd_lqd_port_set_zone_ifindex(p, 0, SET_OP_COMMIT), 0);
    EXPECT_EQ(to_port(p)->src_ifindex, 0u);
    EXPECT_EQ(fpga->chip_reg(0, 4), XP_DISCONNECT);
}

TEST_F(HdLqdSfpPort, ClearingDarkensThePortFirstAndLightsItAgainOnFailure)
{
    // With 2 the port must be dark while it has no source. That makes the transmitter's state
    // follow the mapping in the steps below.
    stored.push_back({port_loc(1, 1), TAG_TRANSMIT_UNMAPPED, 2});
    ASSERT_NO_FATAL_FAILURE(start());
    element *p = port(1, 1);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(getReg(p->pmem, HD_LQD_PMEM_UNMAPPED), 2u);
    ASSERT_NE(status(1, 1) & STATUS_DISABLE, 0);
    ASSERT_EQ(hd_lqd_port_set_zone_ifindex(p, 101002, SET_OP_COMMIT), 0);
    ASSERT_EQ(status(1, 1) & STATUS_DISABLE, 0);

    // The transmitter goes off before the chassis cuts the input.
    sim_log_clear();
    ASSERT_EQ(hd_lqd_port_set_zone_ifindex(p, 0, SET_OP_COMMIT), 0);
    // Positions in the bus log. The first write that sets the disable bit and the last one that
    // disconnects are kept, which is the strictest pair for proving the order.
    int dark_at = -1, cut_at = -1, i = 0;
    for (const sim_log_entry &e : sim_log()) {
        // Carrier 1 (0x60) holds the card's block and the chassis FPGA:
        // the card's status register 8 and the chassis window 93-95.
        if (e.kind == 'I' && (e.flags & I2C_F_WRITE) && e.dev == 0x60 && e.offset == 8 &&
            (e.bytes[0] & STATUS_DISABLE) && dark_at < 0)
            dark_at = i;
        // The disconnect value goes to offset 95, which may lie inside a longer write. A write of
        // three bytes from 93 covers 93 to 95, and its byte 95 - 93 = 2 is the one to compare.
        if (e.kind == 'I' && (e.flags & I2C_F_WRITE) && e.dev == 0x60 && e.offset <= 95 &&
            e.offset + static_cast<int32_t>(e.bytes.size()) > 95 && e.bytes[95 - e.offset] == XP_DISCONNECT)
            cut_at = i;
        i++;
    }
    // Needed besides the comparison below: if the port had not been darkened at all, dark_at would
    // be -1 and any cut would count as later.
    EXPECT_GE(dark_at, 0);
    EXPECT_GT(cut_at, dark_at);
    EXPECT_EQ(fpga->chip_reg(0, 4), XP_DISCONNECT);
    EXPECT_NE(status(1, 1) & STATUS_DISABLE, 0);

    // A cross-point write that fails: the transmitter comes back, the source stays.
    ASSERT_EQ(hd_lqd_port_set_zone_ifindex(p, 101002, SET_OP_COMMIT), 0);
    ASSERT_EQ(status(1, 1) & STATUS_DISABLE, 0);
    const std::string ok = "\"ok\":true";
    // The fault lasts until it is cleared, so a retry inside the driver cannot get past it.
    ASSERT_NE(sim_control_request(R"({"op": "fault", "kind": "window", "count": "until cleared"})").find(ok),
              std::string::npos);
    EXPECT_EQ(hd_lqd_port_set_zone_ifindex(p, 0, SET_OP_COMMIT), -1);
    ASSERT_NE(sim_control_request(R"({"op": "clear"})").find(ok), std::string::npos);
    EXPECT_EQ(to_port(p)->src_ifindex, 101002u);
    // The driver had already switched the transmitter off when the cut failed, so it has to switch
    // it on again. Otherwise a port that is still mapped would stay dark.
    EXPECT_EQ(status(1, 1) & STATUS_DISABLE, 0);
}

TEST_F(HdLqdSfpPort, AnUnmappedDarkPortIsLitByItsMappingOnly)
{
    stored.push_back({port_loc(1, 1), TAG_TRANSMIT_UNMAPPED, 2});
    stored.push_back({port_loc(1, 3), TAG_TRANSMIT_UNMAPPED, 2});
    ASSERT_NO_FATAL_FAILURE(start());
    element *p = port(1, 1);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(hd_lqd_port_set_enable(p, 2, SET_OP_COMMIT), 0);
    // set_enable leaves its change in the card's output registers. Without the flush, status()
    // would still show the old byte.
    generic_reg_flush(p->parent);
    ASSERT_NE(status(1, 1) & STATUS_DISABLE, 0);

    // Enable without a source: kept, not applied.
    sim_log_clear();
    EXPECT_EQ(hd_lqd_port_set_enable(p, 3, SET_OP_COMMIT), 0);
    generic_reg_flush(p->parent);
    EXPECT_EQ(getReg(p->pmem, HD_LQD_PMEM_ENABLE), 3u);
    // The flush above would have sent a pending change, so an empty result means that the enable
    // did not alter the card's registers.
    for (const sim_log_entry &e : sim_log())
        EXPECT_FALSE((e.flags & I2C_F_WRITE) && e.device == "slot 1/fpga") << e.offset;
    EXPECT_NE(status(1, 1) & STATUS_DISABLE, 0);
    EXPECT_EQ(hd_lqd_port_set_enable(p, 7, SET_OP_CHECK), CSL_REFUSED);

    // The mapping lights it.
    EXPECT_EQ(hd_lqd_port_set_zone_ifindex(p, 101002, SET_OP_COMMIT), 0);
    // No flush is needed here: the mapping's COMMIT brings the transmitter change to the card
    // itself.
    EXPECT_EQ(status(1, 1) & STATUS_DISABLE, 0);

    // A port the user disabled stays dark when mapped.
    element *q = port(1, 3);
    // Disabled before it is mapped, so that the mapping meets a stored 2 and has to respect it.
    ASSERT_EQ(hd_lqd_port_set_enable(q, 2, SET_OP_COMMIT), 0);
    generic_reg_flush(q->parent);
    EXPECT_EQ(hd_lqd_port_set_zone_ifindex(q, 101002, SET_OP_COMMIT), 0);
    EXPECT_EQ(getReg(q->pmem, HD_LQD_PMEM_ENABLE), 2u);
    EXPECT_NE(status(1, 3) & STATUS_DISABLE, 0);
}

TEST_F(HdLqdSfpPort, TransmitUnmappedSwitchesOnlyAnUnmappedPort)
{
    ASSERT_NO_FATAL_FAILURE(start());
    element *p = port(1, 1);
    ASSERT_NE(p, nullptr);
    int32_t value = 0;
    EXPECT_EQ(hd_lqd_port_get_unmapped_enable(p, &value, GET_OP_DEFAULT), 0);
    // The default is 2, dark. The two checks after this show the same choice in pmem and on the
    // card when nothing is stored.
    EXPECT_EQ(value, 2);
    // Nothing stored: by default an unmapped port is dark.
    EXPECT_EQ(getReg(p->pmem, HD_LQD_PMEM_UNMAPPED), 2u);
    EXPECT_NE(status(1, 1) & STATUS_DISABLE, 0);
    struct {
        const char *name;
        int32_t value;
        int set_op;
        int rc;
        bool dark;
    } steps[] = {
        {"cache keeps the byte only", 3, SET_OP_CACHE, 0, true},
        {"transmit", 3, SET_OP_COMMIT, 0, false},
        {"dark", 2, SET_OP_COMMIT, 0, true},
        {"invalid", 9, SET_OP_COMMIT, -1, true},
        {"transmit again", 3, SET_OP_COMMIT, 0, false},
    };
    // The rows build on each other, since dark is the state left by all steps so far. The last one
    // leaves the port transmitting, so the check after the loop can tell whether a mapped port is
    // switched off.
    for (const auto &k : steps) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(hd_lqd_port_set_unmapped_enable(p, k.value, k.set_op), k.rc);
        EXPECT_EQ(getReg(p->pmem, HD_LQD_PMEM_UNMAPPED), static_cast<uint32_t>(k.value));
        EXPECT_EQ((status(1, 1) & STATUS_DISABLE) != 0, k.dark);
    }
    // A mapped port (its stored source) keeps its transmitter.
    store_int(port_loc(1, 1), TAG_ZONE_IFINDEX, 101002);
    EXPECT_EQ(hd_lqd_port_set_unmapped_enable(p, 2, SET_OP_COMMIT), 0);
    EXPECT_EQ(status(1, 1) & STATUS_DISABLE, 0);
}

// Oper reads the transmitter the card reports, which follows the port's
// enable: on the SFP card and on the XFP card beside it.
TEST_F(HdLqdSfpPort, OperEnableFollowsTheCardsTransmitter)
{
    // Without a mapping a port stays dark by default and its enable is held back. With 3 the
    // enable reaches the card, so there is something for OPER to follow.
    stored.push_back({port_loc(1, 1), TAG_TRANSMIT_UNMAPPED, 3});
    stored.push_back({port_loc(2, 2), TAG_TRANSMIT_UNMAPPED, 3});
    ASSERT_NO_FATAL_FAILURE(start(R"({"slot": 2, "board_id": 451})"));
    struct {
        const char *name;
        int32_t slot, port, value;
    } const steps[] = {
        {"SFP card, disabled", 1, 1, 2}, {"SFP card, enabled", 1, 1, 3},
        {"XFP card, disabled", 2, 2, 2}, {"XFP card, enabled", 2, 2, 3},
    };
    for (const auto &k : steps) {
        SCOPED_TRACE(k.name);
        element *p = port(k.slot, k.port);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(hd_lqd_port_set_enable(p, k.value, SET_OP_COMMIT), 0);
        // OPER answers with what the card last reported, so a poll has to pass between the change
        // and the question.
        poll_system();
        int32_t oper = 0;
        EXPECT_EQ(hd_lqd_port_get_enable(port(k.slot, k.port), &oper, GET_OP_OPER), 0);
        EXPECT_EQ(oper, k.value);
    }
}

TEST_F(HdLqdSfpPort, TheOperationalSourceMustStillExist)
{
    ASSERT_NO_FATAL_FAILURE(start());
    // Both destinations take the same source, 1.1.2. Port 1.2.1 sits on the other card, so it is
    // still there to ask when slot 1 is emptied.
    ASSERT_NO_FATAL_FAILURE(map(1, 1, 101002));
    ASSERT_NO_FATAL_FAILURE(map(2, 1, 101002));
    struct {
        int get_op;
        int32_t value;
    } before[] = {{GET_OP_DEFAULT, 0}, {GET_OP_JUMPER, 0}, {GET_OP_ADMIN, 101002}, {GET_OP_OPER, 101002}};
    for (const auto &k : before) {
        SCOPED_TRACE(k.get_op);
        // The start value is none of the expected ones, so an operation that left it alone would
        // be noticed.
        int32_t value = -7;
        EXPECT_EQ(hd_lqd_port_get_zone_ifindex(port(1, 1), &value, k.get_op), 0);
        EXPECT_EQ(value, k.value);
    }

    // Port 1.1.2's card goes: 1.2.1 still records it, but it feeds nothing.
    ASSERT_NE(sim_control_request(R"({"op": "empty", "slot": 1})").find("\"ok\":true"), std::string::npos);
    // The poll takes the ports of the removed card out of the live tree, and publishing then
    // brings the copy in line.
    poll_system();
    publish_copy();
    ASSERT_EQ(port(1, 2), nullptr);
    int32_t value = -7;
    EXPECT_EQ(hd_lqd_port_get_zone_ifindex(port(2, 1), &value, GET_OP_ADMIN), 0);
    EXPECT_EQ(value, 101002);
    // ADMIN repeats the recorded source, while OPER also looks for the source port and answers 0
    // when it is gone.
    EXPECT_EQ(hd_lqd_port_get_zone_ifindex(port(2, 1), &value, GET_OP_OPER), 0);
    EXPECT_EQ(value, 0);
}

TEST_F(HdLqdSfpPort, TheMappingTypeOfAMappedPortCannotChange)
{
    ASSERT_NO_FATAL_FAILURE(start());
    element *free_port = port(1, 5, ro_tree);
    ASSERT_NE(free_port, nullptr);
    int32_t type = 0;
    EXPECT_EQ(hd_lqd_port_set_mapping_type(free_port, 2, SET_OP_CHECK), 0);
    EXPECT_EQ(hd_lqd_port_get_mapping_type(free_port, &type, GET_OP_ADMIN), 0);
    // CHECK accepted 2 for the unmapped port but changed nothing, so the type still reads 3.
    EXPECT_EQ(type, 3);

    ASSERT_NO_FATAL_FAILURE(map(1, 1, 101002));
    const std::string text = "You cannot change the map type when the port is mapped.\n";
    struct {
        const char *name;
        int32_t slot, n;
        int set_op;
        // Tells whether the call is made from a thread of its own, as a request handler would make
        // it. The test's own thread counts as the poller.
        bool rpc_thread;
        // The explanation is left on the element only for a CHECK off the poller. The other
        // refusals come without text, and SUPPORTED is not refused even for a mapped port.
        const char *text;
    } cases[] = {
        {"mapped, off the poller", 1, 1, SET_OP_CHECK, true, text.c_str()},
        {"mapped, on the poller", 1, 1, SET_OP_COMMIT, false, ""},
        {"a source, off the poller", 1, 2, SET_OP_CHECK, true, text.c_str()},
        {"a source, at commit", 1, 2, SET_OP_COMMIT, true, ""},
        {"a source, on the poller", 1, 2, SET_OP_CHECK, false, ""},
        {"supported", 1, 1, SET_OP_SUPPORTED, true, ""},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        element *e = port(k.slot, k.n, ro_tree);
        int rc = 1;
        if (k.rpc_thread) {
            // Joined at once, so rc and the message are complete before they are read.
            std::thread([&] { rc = hd_lqd_port_set_mapping_type(e, 2, k.set_op); }).join();
        } else {
            rc = hd_lqd_port_set_mapping_type(e, 2, k.set_op);
        }
        EXPECT_EQ(rc, k.set_op == SET_OP_SUPPORTED ? 0 : CSL_REFUSED);
        EXPECT_EQ(msg_of(e), k.text);
    }
}

int setproto_calls;
// Counts the probes and leaves the answer to port_set_not_supported, so what is reported as
// supported does not depend on the counting.
int count_setproto(element *e, int32_t value, int set_op)
{
    setproto_calls++;
    return port_set_not_supported(e, value, set_op);
}

TEST_F(HdLqdSfpPort, ProtocolCapabilitiesAreAskedOnceAndCached)
{
    ASSERT_NO_FATAL_FAILURE(start());
    element *p = port(1, 1);
    // A copy of the driver's table with a single entry replaced. It lives on this function's
    // stack, so each port that borrows it gets the real table back before the test ends.
    PortOps counting = hd_lqd_port_ops;
    counting.setProto = count_setproto;
    to_port(p)->port_ops = &counting;
    MIB_Array *caps = MIB_Array_malloc(16);
    setproto_calls = 0;
    EXPECT_EQ(hd_lqd_port_get_proto_capabilities(p, caps, GET_OP_OPER), 0);
    // One probe for each protocol. Bits are numbered from the top of byte 0, so protocol 2 is 0x80
    // >> 2 = 0x20, and a last protocol of 72 falls in byte 72 / 8 = 9, which makes ten bytes.
    EXPECT_EQ(setproto_calls, 72);
    ASSERT_EQ(caps->cur_len, 10u);
    EXPECT_EQ(caps->data[0], 0x20);  // protocol 2, Transparent: byte 0, bit 5
    for (uint32_t i = 1; i < 10; i++)
        EXPECT_EQ(caps->data[i], 0) << i;

    // Empties the answer but not the port's cache, so the second call has to fill it again without
    // a single probe.
    MIB_Array_clear(caps);
    setproto_calls = 0;
    EXPECT_EQ(hd_lqd_port_get_proto_capabilities(p, caps, GET_OP_OPER), 0);
    EXPECT_EQ(setproto_calls, 0);
    EXPECT_EQ(caps->cur_len, 10u);
    EXPECT_EQ(caps->data[0], 0x20);

    // The cache goes into the read-only copy with its own storage.
    publish_copy();
    element *copy = port(1, 1, ro_tree);
    ASSERT_NE(to_port(copy)->pluggable, nullptr);
    // Different pointers show that the copy does not share the live port's pluggable data, which
    // may change while a reader uses the copy.
    EXPECT_NE(to_port(copy)->pluggable, to_port(p)->pluggable);
    // A short answer gets what fits.
    MIB_Array *small = MIB_Array_malloc(1);
    EXPECT_EQ(hd_lqd_port_get_proto_capabilities(copy, small, GET_OP_OPER), 0);
    EXPECT_EQ(small->cur_len, 1u);
    EXPECT_EQ(small->data[0], 0x20);
    free(small);
    free(caps);
    to_port(p)->port_ops = &hd_lqd_port_ops;

    // Without a cache and room for two bytes: protocols 1-15 are walked.
    element *q = port(1, 2);
    // Port 2 has not been asked yet, so there is no cache to answer from. Two bytes hold bits 0 to
    // 15, and with 0 left out 15 probes remain.
    MIB_Array *two = MIB_Array_malloc(2);
    counting.setProto = count_setproto;
    to_port(q)->port_ops = &counting;
    setproto_calls = 0;
    EXPECT_EQ(hd_lqd_port_get_proto_capabilities(q, two, GET_OP_OPER), 0);
    EXPECT_EQ(setproto_calls, 15);
    EXPECT_EQ(two->cur_len, 2u);
    to_port(q)->port_ops = &hd_lqd_port_ops;
    free(two);
    MIB_Array *none = MIB_Array_malloc(0);
    // With no room for even one byte the call fails instead of giving an empty answer.
    EXPECT_EQ(hd_lqd_port_get_proto_capabilities(port(1, 3), none, GET_OP_OPER), -1);
    free(none);
}

int partner_commits;
// Counts the commits only and then does the real work, so the partner's transmitter really
// switches.
int count_partner_enable(element *e, int32_t value, int set_op)
{
    if (set_op == SET_OP_COMMIT)
        partner_commits++;
    return hd_lqd_port_set_enable(e, value, set_op);
}

TEST_F(HdLqdSfpPort, PathTransmittersSwitchTheWholeDataPath)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(map(1, 1, 101002));  // 1.1.2 <-> 1.1.1
    ASSERT_NO_FATAL_FAILURE(map(1, 2, 101001));
    // Makes the path more than a pair: 1.1.3 only receives from 1.1.1, and must still be switched
    // along with it.
    ASSERT_NO_FATAL_FAILURE(map(1, 3, 101001));  // 1.1.1 also feeds 1.1.3
    PortOps counting = hd_lqd_port_ops;
    counting.setEnable = count_partner_enable;
    element *partner = port(1, 2);
    // The driver reaches the partner through its port_ops, so the replaced entry sees the call.
    to_port(partner)->port_ops = &counting;
    partner_commits = 0;

    metamib_arg off{};
    // This request uses 1 for off and 2 for on, unlike the enable setting, which uses 2 for off
    // and 3 for on.
    off.word = 1;
    EXPECT_EQ(hd_lqd_port_set_path_transmitters(port(1, 1), off, SET_OP_CACHE), 0);
    EXPECT_EQ(partner_commits, 0);
    EXPECT_EQ(hd_lqd_port_set_path_transmitters(port(1, 1), off, SET_OP_COMMIT), 0);
    // Port 1.1.2 is both the source and a destination of 1.1.1, yet it must be committed only
    // once.
    EXPECT_EQ(partner_commits, 1);
    generic_reg_flush(port(1, 1)->parent);
    for (int32_t n : {1, 2, 3}) {
        SCOPED_TRACE(n);
        EXPECT_NE(status(1, n) & STATUS_DISABLE, 0);
        // The stored enable changes together with the hardware, so the setting and the transmitter
        // agree on each port of the path.
        EXPECT_EQ(stored_int(port_loc(1, n), TAG_ENABLE_ADMIN), 2);
    }
    // Port 4 is not mapped to anything on the path, so its stored setting must stay untouched.
    EXPECT_NE(stored_int(port_loc(1, 4), TAG_ENABLE_ADMIN), 2);

    metamib_arg on{};
    on.word = 2;
    EXPECT_EQ(hd_lqd_port_set_path_transmitters(port(1, 1), on, SET_OP_COMMIT), 0);
    generic_reg_flush(port(1, 1)->parent);
    for (int32_t n : {1, 2, 3}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(status(1, n) & STATUS_DISABLE, 0);
        EXPECT_EQ(stored_int(port_loc(1, n), TAG_ENABLE_ADMIN), 3);
    }
    to_port(partner)->port_ops = &hd_lqd_port_ops;
}

// The check of a path-transmitters request as an RPC handler runs it: on the
// read-only copy of port 1.1.1, under the read lock.
xmlrpc_value *path_check(xmlrpc_env *env, xmlrpc_value *, void *)
{
    // Held from the lookup until the message has been copied, so the copy of the tree cannot be
    // replaced under the element.
    ro_tree_read_locked lock;
    location loc = port_loc(1, 1);
    element *e = GetPortAt(ro_tree, &loc);
    metamib_arg off{};
    off.word = 1;
    int rc = hd_lqd_port_set_path_transmitters(e, off, SET_OP_CHECK);
    std::string text = msg_of(e);
    return xmlrpc_build_value(env, "(is)", rc, text.c_str());
}

TEST_F(HdLqdSfpPort, PathTransmittersNeedWriteRightsOnEveryPortOfThePath)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(map(1, 1, 101002));
    ASSERT_NO_FATAL_FAILURE(map(1, 2, 101001));
    ASSERT_NO_FATAL_FAILURE(map(1, 3, 101001));
    // Puts a text setting into the row named by key. The entry points straight at the text, which
    // is why only string literals are passed: they last as long as the program.
    auto put_text = [](uint32_t table, const char *key, uint32_t tag, const char *text) {
        location row;
        ASSERT_EQ(locparse(&row, table, key), 0);
        csl_entry ent;
        csl_entry_init(&ent, tag);
        ent.v.d.s_c.ptr = const_cast<char *>(text);
        ent.v.d.s_c.len = static_cast<uint32_t>(strlen(text));
        csl_array_insert(csl_user_find_or_insert(&row), &ent);
    };
    // The user op may write to 1.1.1 and 1.1.2 but only read 1.1.3, which is on the path because
    // 1.1.1 feeds it. The user admin may write to all three.
    put_text(TABLE_USER, "op", TAG_USER_GROUPS, "path");
    put_text(TABLE_GROUP, "path", TAG_PORTS_WRITE, "1.1.1:1.1.2");
    put_text(TABLE_GROUP, "path", TAG_PORTS_READ, "1.1.3");
    put_text(TABLE_USER, "admin", TAG_USER_GROUPS, "all");
    put_text(TABLE_GROUP, "all", TAG_PORTS_WRITE, "1.1.1:1.1.2:1.1.3");

    xmlrpc_client_init();
    xmlrpc_server_init();
    xmlrpc_server_add_method_w_doc("test.pathCheck", path_check, nullptr, "A:", "");
    // The process id keeps test programs that run at the same time from listening on the same
    // name.
    const std::string host = "unix://sbtnix-" + std::to_string(getpid()) + "-hdlqd";
    xmlrpc_env env;
    xmlrpc_env_init(&env);
    xmlrpc_listen_on(&env, host.c_str());
    ASSERT_FALSE(env.fault_occurred);
    // The server runs in a thread of its own, so the check is made off the poller and with a
    // caller's credentials, while this thread acts as the client.
    std::thread loop(xmlrpc_server_run);

    struct {
        const char *user;
        int rc;
        std::string text;
    } cases[] = {
        {"op", CSL_REFUSED, "No permission to write to port 1.1.3.\n"},
        {"admin", 0, ""},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.user);
        xmlrpc_client_cleanup();
        // Rights are judged by the user who calls, so the credentials are set anew for each case
        // before the call.
        xmlrpc_set_credentials(&env, "{s:s,s:s,s:i,s:i}", "app", "cli", "user", k.user, "via", 1,
                               "remotely_authed", 0);
        ASSERT_FALSE(env.fault_occurred);
        xmlrpc_value *r = xmlrpc_client_call(&env, host.c_str(), "test.pathCheck", "()");
        ASSERT_FALSE(env.fault_occurred) << env.fault_string;
        int rc = 1;
        const char *text = nullptr;
        xmlrpc_parse_value(&env, r, "(is)", &rc, &text);
        EXPECT_EQ(rc, k.rc);
        EXPECT_EQ(std::string(text ? text : ""), k.text);
        // Released only after the text has been compared, because the text may point into the
        // reply.
        xmlrpc_DECREF(r);
    }
    xmlrpc_server_stop();
    // The loop has to be out of the server before the server's data is torn down.
    loop.join();
    xmlrpc_server_fini();
    xmlrpc_client_cleanup();
    xmlrpc_env_clean(&env);
}

TEST_F(HdLqdSfpPort, I2CSpeedAndToggleMode)
{
    ASSERT_NO_FATAL_FAILURE(start());
    element *p = port(1, 1);
    EXPECT_EQ(hd_lqd_sfp_port_set_i2c_speed(p, 2, SET_OP_COMMIT), 0);
    // Setting 2 gives the element the speed value 0x40 and setting 3 gives 0x10. pmem keeps the
    // setting, while the element keeps the translated value.
    EXPECT_EQ(p->i2c_speed, 0x40);
    EXPECT_EQ(getReg(p->pmem, HD_LQD_PMEM_I2C_SPEED), 2u);
    // A setting of 5 is turned away in each of the three operations, and both pmem and the element
    // keep what 2 had set.
    for (int op : {SET_OP_CHECK, SET_OP_CACHE, SET_OP_COMMIT}) {
        SCOPED_TRACE(op);
        EXPECT_EQ(hd_lqd_sfp_port_set_i2c_speed(p, 5, op), CSL_BAD_ARGUMENT);
        EXPECT_EQ(getReg(p->pmem, HD_LQD_PMEM_I2C_SPEED), 2u);
        EXPECT_EQ(p->i2c_speed, 0x40);
    }
    EXPECT_EQ(hd_lqd_sfp_port_set_i2c_speed(p, 3, SET_OP_COMMIT), 0);
    EXPECT_EQ(p->i2c_speed, 0x10);
    int32_t value = 0;
    // A CHECK whose request goes no further leaves the speed read as it was.
    EXPECT_EQ(hd_lqd_sfp_port_set_i2c_speed(p, 2, SET_OP_CHECK), 0);
    for (int op : {GET_OP_ADMIN, GET_OP_OPER}) {
        SCOPED_TRACE(op);
        EXPECT_EQ(hd_lqd_sfp_port_get_i2c_speed(p, &value, op), 0);
        EXPECT_EQ(value, 3);
    }
    // JUMPER answers with the current setting as well, where the port's enable further down gives
    // CSL_NO_VALUE.
    EXPECT_EQ(hd_lqd_sfp_port_get_i2c_speed(p, &value, GET_OP_JUMPER), 0);
    EXPECT_EQ(value, 3);

    EXPECT_EQ(hd_lqd_sfp_port_get_toggle_mode(p, &value, GET_OP_DEFAULT), CSL_NO_DEFAULT);
    // A toggle mode of 4 is already refused at CHECK.
    EXPECT_EQ(hd_lqd_sfp_port_set_toggle_mode(p, 4, SET_OP_CHECK), CSL_REFUSED);
    EXPECT_EQ(hd_lqd_sfp_port_set_toggle_mode(p, 3, SET_OP_COMMIT), 0);
    EXPECT_EQ(hd_lqd_sfp_port_get_toggle_mode(p, &value, GET_OP_ADMIN), 0);
    EXPECT_EQ(value, 3);

    EXPECT_EQ(hd_lqd_port_get_enable(p, &value, GET_OP_DEFAULT), CSL_NO_DEFAULT);
    EXPECT_EQ(hd_lqd_port_get_enable(p, &value, GET_OP_JUMPER), CSL_NO_VALUE);
    EXPECT_EQ(hd_lqd_port_get_enable(p, &value, GET_OP_ADMIN), 0);
    // Nothing was stored for the port, and ADMIN then reads 1, which is neither the 2 for disabled
    // nor the 3 for enabled.
    EXPECT_EQ(value, 1);
}

TEST_F(HdLqdSfpPort, RegisterRequestsAlwaysAnswerZero)
{
    ASSERT_NO_FATAL_FAILURE(start());
    element *p = port(1, 1);
    testlog::clear();
    // The last field should pick the in or the out port, and 7 is neither. Both calls still answer
    // 0, so the log line is the only sign of the error.
    reg_request bad = {3, 0, 1, 0, 7};
    EXPECT_EQ(hd_lqd_port_get_reg(p, &bad), 0);
    EXPECT_EQ(hd_lqd_port_set_reg(p, &bad), 0);
    EXPECT_EQ(testlog::count("port position indication (in port or out port) is wrong"), 2);
}

TEST_F(HdLqdSfpPort, TheBackplaneCdrOfAClcStretcPortFollowsItsPluggable)
{
    ASSERT_NO_FATAL_FAILURE(start(R"({"slot": 2, "board_id": 449, "revision": 101, "pluggables": [)" +
                                  kit_sfp(1) + "]}"));
    element *p = port(2, 1);
    ASSERT_NE(p, nullptr);
    // Board 449 at this revision gets a port driver of its own, so the test first makes sure that
    // it is running that one.
    ASSERT_EQ(to_port(p)->driver, &hd_lqd_clc_stretc_port_driver);
    EXPECT_EQ(getReg(p->pmem, HD_LQD_PMEM_BP_CDR), 1u);
    // Put in place after start(), so switching the CDR on at plug-in is not among the recorded
    // calls.
    to_chassis(chassis_e())->ch_info.bp_cdr_set_enable = record_cdr;
    cdr_calls.clear();
    ASSERT_NE(sim_control_request(R"({"op": "empty", "slot": 2, "port": 1})").find("\"ok\":true"),
              std::string::npos);
    EXPECT_EQ(p->ops->poll(p), 0);
    // The second poll finds the cage as the first one left it. The single recorded call shows that
    // the chassis is asked on a change and not on each pass.
    EXPECT_EQ(p->ops->poll(p), 0);
    ASSERT_EQ(cdr_calls.size(), 1u);
    EXPECT_EQ(cdr_calls[0].slot, 2);
    EXPECT_EQ(cdr_calls[0].port, 1);
    EXPECT_EQ(cdr_calls[0].value, 0);
    EXPECT_EQ(cdr_calls[0].set_op, SET_OP_COMMIT);
    // pmem follows the switch, which is how a later poll can tell that there is nothing left to
    // do.
    EXPECT_EQ(getReg(p->pmem, HD_LQD_PMEM_BP_CDR), 0u);
}

}  // namespace
