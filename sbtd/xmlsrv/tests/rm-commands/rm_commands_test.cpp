// The remote-managed modules' debug commands in the kit's daemon core: a
// test family takes over the remote-managed module in slot 5 (as in the
// slot-context tests); a T1/E1 converter module in slot 4 of a kit of its own.  Argument
// checks, lookups, the switches and the handshake ring, and the module
// access commands against the "rm" model's windows and request log.
#include "sbtd/slots/rm/rm.h"

#include "sbtd/slots/rm/tests/rm_slot/rm_slot_family.h"

#include "libwirecall/xmlrpc.h"
#include "sbtd/core/registers.h"
#include "sbtd/csl/writeq.h"
#include "sbtd/slots/rm/rm_print.h"
#include "sbtd/slots/vkr/smart_i2c.h"
#include "sbtd/slots/vkr/vkr_common.h"
#include "sbtd/xmlsrv/debug-rpc.h"
#include "simhw/control.h"
#include "simhw/modules/rm.h"
#include "simhw/slots.h"
#include "sbtd/slots/rm/tests/rm_board.h"
#include "kit_fixture.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Has to agree with the slot number in the kit of DipSwitchesOfTheT1E1Module and with the "1.4"
// given to the command there.
constexpr int32_t RD_T1E1_SLOT = 4;

// Slot 5 is built from the kit, handed to the test family with a row of its own, polled until its
// ports exist, greeted, published to the read-only copy, and only then are the logs cleared. Tests
// therefore start with a polled module and an empty transfer log. They name the slot as "1.5", so
// SLT_SLOT and the kit's slot number must stay 5 together.
class RmDebug : public KitTest {
protected:
    rm_board::scope board;
    sim_rm_block *m = nullptr;
    // Null until SetUp has found the slot; TearDown reads that as a sign of how far SetUp came.
    element *s = nullptr;
    // A member and not a local of SetUp, because bring_remote hands the same row to the slot
    // behind the link.
    module_row row{};

    void SetUp() override
    {
        build_kit(R"({"chassis": {"kind": "sbt", "board_id": 1, "slots": 16}, "management_slot": 1,
                      "slots": [{"slot": 1, "board_id": 457, "revision": 1},
                                {"slot": 5, "board_id": 370, "model": {"name": "rm"}}]})");
        // A failed ASSERT inside a helper returns only from the helper, so SetUp has to ask before
        // it goes on.
        ASSERT_FALSE(HasFatalFailure());
        m = sim_rm_of(SLT_SLOT);
        ASSERT_NE(m, nullptr);
        slt_allow_reset = true;
        start_daemon(false);
        ASSERT_FALSE(HasFatalFailure());
        s = slot_at(SLT_SLOT);
        ASSERT_NE(s, nullptr);
        // The driver is swapped in a copy, so the row the slot came with keeps its own driver.
        row = *to_slot(s)->row;
        row.driver = &slt_driver;
        ASSERT_TRUE(slt_adopt(s, &row));
        poll_system();
        ASSERT_NE(port_at(SLT_SLOT, 2), nullptr);
        // Greeted, as the polls leave it.
        con_open(s, CON_ID_REGS);
        // The greeting runs between con_open and con_close, as it does again in bring_remote.
        ASSERT_EQ(RmInitSlot(s), 0);
        con_close();
        // The display commands read ro_tree, so what the poll and the greeting left in the working
        // tree must be copied there first.
        publish_copy();
        testlog::clear();
        // Cleared last: the start-up, the poll and the greeting talk to the module too, and the
        // tests count transfers and request frames.
        sim_log_clear();
    }

    void TearDown() override
    {
        // TearDown also runs after a SetUp that stopped at an ASSERT, so the tree, its root, the
        // slot and its module data are tested before they are used.
        if (poller_tree && poller_tree->root && s && get_rm(slot_at(SLT_SLOT))) {
            // Takes back the 2 that bring_remote writes. The polls after it must come before
            // KitTest::TearDown, while the daemon core still stands.
            get_rm(s)[RM_REMOTE_BOARD_ID] = 0;
            poll_system();
            poll_system();
        }
        s = nullptr;
        KitTest::TearDown();
    }

    // The transfers of the module's controller and windows since the last clear.
    std::vector<sim_log_entry> module_transfers(void)
    {
        // The entries are copied out, so the result stays usable after the next sim_log_clear.
        std::vector<sim_log_entry> out;
        for (const sim_log_entry &x : sim_log())
            if (x.slot == static_cast<uint32_t>(SLT_SLOT))
                out.push_back(x);
        return out;
    }

    // The request frames' bodies (after the sequence number, before the checksum).
    std::vector<slt_bytes> request_bodies(void)
    {
        std::vector<slt_bytes> out;
        // A frame of two bytes or fewer would have no body between the sequence number and the
        // checksum, and is skipped. A 7-byte frame gives a body of 5.
        for (const sim_log_entry &x : sim_log())
            if (x.slot == static_cast<uint32_t>(SLT_SLOT) && x.device == "request" && x.bytes.size() > 2)
                out.emplace_back(x.bytes.begin() + 1, x.bytes.end() - 1);
        return out;
    }

    // Looks under the chassis at index 2, which the commands address as "2.5". Gives null as long
    // as that chassis isn't in the tree, so callers have to check.
    element *remote_slot(void)
    {
        element *c = GetChassisAtIndex(poller_tree, 2, 1);
        if (!c)
            return nullptr;
        location loc;
        calc_element_loc(&loc, c, ELEMENT_SLOT, SLT_SLOT, 1);
        return GetElementAt(poller_tree, &loc);
    }

    // The CPE behind the CO (trunk up, OAM stable), adopted by the family.
    element *bring_remote(void)
    {
        // Both bytes are poked into the model through its control interface, at SIM_RM_LOCREM plus
        // their own offset, so the daemon finds them by reading the module and not by a change to
        // its tree.
        for (auto [at, bytes] : {std::pair{SIM_RM_TRUNK_BYTE, "01"}, std::pair{SIM_RM_OAM_BYTE, "08"}}) {
            std::string reply = sim_control_request(R"({"op": "write", "device": "slot 5/rm-co", "offset": )" +
                                                    std::to_string(SIM_RM_LOCREM + at) + R"(, "bytes": ")" + bytes +
                                                    R"("})");
            EXPECT_EQ(reply.find("error"), std::string::npos) << reply;
        }
        con_open(s, CON_ID_REGS);
        // SetUp's greeting saw the link without these bytes, so the slot is greeted again. The
        // result is checked after con_close, which leaves the connection closed on a failure as
        // well.
        int rc = RmInitSlot(s);
        con_close();
        EXPECT_EQ(rc, 0);
        // Set by hand before the poll; the remote slot is looked up only after that poll has run.
        get_rm(s)[RM_REMOTE_BOARD_ID] = 2;
        poll_system();
        element *rs = remote_slot();
        // The first poll comes before the adoption and the second after it, so the family's driver
        // gets a turn on the remote slot. With no remote slot the null goes back to the test,
        // which asserts on it.
        if (rs) {
            EXPECT_TRUE(slt_adopt(rs, &row));
            poll_system();
        }
        return rs;
    }
};

std::string rd_run(text_command cmd, std::vector<std::string> args)
{
    return run_text_command(cmd, std::move(args));
}

// ---- lookups and argument checks ----------------------------------------------------------

struct rd_case {
    // Shown by SCOPED_TRACE, so a failure in the loop tells which case it was.
    const char *what;
    text_command cmd;
    std::vector<std::string> args;
    // The whole output, compared exactly. An empty string means that the command prints nothing.
    const char *text;
};

TEST_F(RmDebug, BadArgumentsGetTheirTextAndTouchNothing)
{
    // 3 * 257 - 1 = 770 digits without a space, the same length as long_data, whose 257 pairs take
    // 514 digits and 256 spaces. One tests a single long run, the other too many separate bytes.
    const std::string many(3 * 257 - 1, '0');
    std::string long_data;
    for (int i = 0; i < 257; i++)
        long_data += i ? " 01" : "01";
    // The order of the checks shows in the texts: a wrong argument count comes before a bad
    // location, and a bad location before an empty slot. A count that isn't a number is reported
    // as 0. The read, write and proxy commands put a newline before their text, even where nothing
    // else follows.
    const rd_case cases[] = {
        {"slot lookup without argument", rm_gen_status_cmd, {}, "bad argc!\n"},
        {"slot lookup of no location", rm_oam_stats_cmd, {"zz"}, "bad loc!\n"},
        {"slot lookup of an empty slot", rm_loc_rem_status_cmd, {"1.9"}, "slot doesn't exist\n"},
        {"port lookup with two arguments", rm_if_status_cmd, {"1.5.1", "1"}, "bad argc!\n"},
        {"port lookup of no location", rm_if_status_cmd, {"zz"}, "wild card not allowed!\n"},
        {"port lookup of a slot", rm_if_status_cmd, {"1.5"}, "port doesn't exist\n"},
        {"dip switches of another module", rm_dipsw_cmd, {"1.5"}, "Valid for T1E1-QZ only\n"},
        {"read count 0", rm_nm_rd_debug_cmd, {"1.5", "0"}, "\ninvalid len: 0\n"},
        {"read count 257", rm_nm_rd_debug_cmd, {"1.5", "257"}, "\ninvalid len: 257\n"},
        {"read count not a number", rm_nm_rd_debug_cmd, {"1.5", "x"}, "\ninvalid len: 0\n"},
        {"read of no location", rm_nm_rd_debug_cmd, {"zz", "4"}, "\nbad loc!\n"},
        {"read with one argument", rm_nm_rd_debug_cmd, {"1.5"}, "\n"},
        {"read of an empty slot", rm_nm_rd_debug_cmd, {"1.9", "4"}, "\nthing doesn't exist\n"},
        {"write of no data", rm_nm_wr_debug_cmd, {"1.5", ""}, "\nempty data string\n"},
        {"write of bad hex", rm_nm_wr_debug_cmd, {"1.5", "0g"}, "\ninvalid data string\n"},
        {"write of 257 bytes", rm_nm_wr_debug_cmd, {"1.5", long_data}, "\ninvalid data string\n"},
        {"write of a long run of digits", rm_nm_wr_debug_cmd, {"1.5", many}, "\ninvalid data string\n"},
        {"proxy of no data", rm_nm_proxy_debug_cmd, {"1.5", ""}, "\ninvalid data string: no digits\n"},
        {"proxy GET 7 without port", rm_nm_proxy_debug_cmd, {"1.5", "07"},
         "\ninvalid data string: port number required\n"},
        {"proxy GET 13 with two ports", rm_nm_proxy_debug_cmd, {"1.5", "0d 01 02"},
         "\ninvalid data string: port number required\n"},
        {"MAC of bad text", rm_set_mac_cmd, {"1.5", "00:11:22:33:44"}, "invalid mac address\n"},
        {"MAC of no location", rm_set_mac_cmd, {"zz", "00:11:22:33:44:55"}, "bad loc!\n"},
        {"MAC of an empty slot", rm_set_mac_cmd, {"1.9", "00:11:22:33:44:55"}, "thing doesn't exist\n"},
        {"switch without argument", vkr_hdsk_cmd, {}, ""},
        {"switch with two arguments", rm_poll_events_cmd, {"on", "off"}, ""},
        {"refresh of a slot", rm_sfp_refresh_cmd, {"1.5"}, ""},
    };
    for (const rd_case &c : cases) {
        SCOPED_TRACE(c.what);
        // Emptied for each case, so a transfer is blamed on the command that made it.
        sim_log_clear();
        EXPECT_EQ(rd_run(c.cmd, c.args), c.text);
        EXPECT_TRUE(module_transfers().empty());
    }
    // The switch commands above were given no argument or two, and neither may change a switch.
    EXPECT_FALSE(hdsk_logging);
    EXPECT_FALSE(vkr_poll_events_only);
}

// ---- displays ----------------------------------------------------------------------------------

TEST_F(RmDebug, DisplaysPrintTheReadOnlyCopy)
{
    // The same location is looked up in the published tree, since an element of the working tree
    // is a different object.
    element *ro = GetElementAt(ro_tree, &s->loc);
    ASSERT_NE(ro, nullptr);
    sbuf want = {};
    // The expected text comes from the printer itself, so this checks which element the command
    // prints and that the text arrives whole, not the layout.
    rm_print_gen_status(ro, &want);
    ASSERT_NE(want.buf, nullptr);
    EXPECT_EQ(rd_run(rm_gen_status_cmd, {"1.5"}), std::string(want.buf));
    sbfree(&want);

    std::string tlv = rd_run(rm_show_tlv_cmd, {"1.5"});
    EXPECT_EQ(tlv.find("SlotTlv:"), 0u) << tlv;
    sbuf port2 = {};
    // The printer counts ports from 0, so index 1 is the port that the command line calls 1.5.2.
    ASSERT_EQ(rm_print_port_tlv(ro, 1, &port2), 0);
    EXPECT_NE(tlv.find(port2.buf), std::string::npos) << "every port item follows the slot item";
    // A port location gives that port's item alone, where the slot location above gives the slot
    // item followed by the ports.
    EXPECT_EQ(rd_run(rm_show_tlv_cmd, {"1.5.2"}), std::string(port2.buf));
    sbfree(&port2);

    EXPECT_FALSE(rd_run(rm_if_status_cmd, {"1.5.1"}).empty());
    EXPECT_FALSE(rd_run(rm_oam_config_cmd, {"1.5"}).empty());
    EXPECT_NE(rd_run(rm_show_slots_cmd, {}).find("Slot 1.5:"), std::string::npos);
    // Not a service module: nothing.
    EXPECT_EQ(rd_run(vkr_show_cmd, {"1.5"}), "");
}

// The T1/E1 converter module alone: its loader shares the request window's
// address on the backplane.
class RmDebugT1E1 : public KitTest {};

TEST_F(RmDebugT1E1, DipSwitchesOfTheT1E1Module)
{
    start_kit(R"({"chassis": {"kind": "sbt", "board_id": 1, "slots": 16}, "management_slot": 1,
                  "slots": [{"slot": 1, "board_id": 457, "revision": 1},
                            {"slot": 4, "board_id": 559, "model": {"name": "vx520_t1e1qz"}}]})",
              false);
    ASSERT_FALSE(HasFatalFailure());
    element *t = slot_at(RD_T1E1_SLOT);
    ASSERT_NE(t, nullptr);
    ASSERT_NE(t->pout, nullptr);
    // Register 201 is the highest one written below, so the bank must hold at least 202 registers
    // before it is indexed.
    ASSERT_GT(t->pout->nregs, 201);
    // Registers 199, 200 and 201 come out as SW 1, SW 2 and SW 3, and each heading repeats the raw
    // byte: 0x4A here gives "SW 1 0x4a".
    t->pout->bank[199] = 0x4A;
    t->pout->bank[200] = 0xA5;
    t->pout->bank[201] = 0x29;
    // The display works from the published copy, so a change to the bank needs a publish before
    // the command runs.
    publish_copy();
    std::string text = rd_run(rm_dipsw_cmd, {"1.4"});
    EXPECT_EQ(text, "Dipswitches (1.4)\n\n"
                    "== SW 1 0x4a ==\n"
                    "sw1_dual_remote:            single\n"
                    "sw1_co_select:              co\n"
                    "sw1_lin_enable:             enable\n"
                    "sw1_encoding:               hdb3\n"
                    "sw1_t1_or_e1:               e1\n"
                    "sw1_mng_enable:             disable\n"
                    "== SW 2 0xa5 ==\n"
                    "sw2_prbs_en_rj4:            enable\n"
                    "sw2_short_haul_rj4:         long\n"
                    "sw2_remote_lpbk_sfp3:       on\n"
                    "sw2_local_lpbk_rj4:         off\n"
                    "sw2_prbs_en_rj1:            disable\n"
                    "sw2_short_haul_rj1:         short\n"
                    "sw2_remote_lpbk_sfp2:       off\n"
                    "sw2_local_lpbk_rj1:         on\n"
                    "== SW 3 0x29 ==\n"
                    "sw3_mdi_rj4:                mdi\n"
                    "sw3_mdi_rj1:                mdix\n"
                    "sw3_term_120_rj4:           120\n"
                    "sw3_term_120_rj1:           100\n"
                    "sw3_mode:                   dual converter\n");
    // Covers the other encoding and a mode value with no converter name. SW 2 keeps its 0xA5 from
    // above.
    t->pout->bank[199] = 0x04;
    t->pout->bank[201] = 0x03;
    publish_copy();
    text = rd_run(rm_dipsw_cmd, {"1.4"});
    EXPECT_NE(text.find("sw1_encoding:               ami\n"), std::string::npos);
    EXPECT_NE(text.find("sw3_mode:                   unused/invalid\n"), std::string::npos);
}

// ---- switches and the handshake ring ------------------------------------------------------------

TEST_F(RmDebug, SwitchesTakeOnOffAndReportOtherwise)
{
    // "on" is padded with a space to the width of "off", so the blank before the newline is part
    // of the text.
    EXPECT_EQ(rd_run(vkr_hdsk_cmd, {"on"}), "Hdsk logging = on \n");
    EXPECT_EQ(hdsk_logging, 1);
    // An unknown word changes nothing, and the answer reports the state still in force.
    EXPECT_EQ(rd_run(vkr_hdsk_cmd, {"maybe"}), "Hdsk logging = on \n");
    EXPECT_EQ(hdsk_logging, 1);
    // The switches are globals that outlive the fixture, so each is left off for the tests that
    // follow.
    EXPECT_EQ(rd_run(vkr_hdsk_cmd, {"off"}), "Hdsk logging = off\n");
    EXPECT_EQ(hdsk_logging, 0);

    EXPECT_EQ(rd_run(rm_poll_events_cmd, {"on"}), "PollEventsOnly = on \n");
    EXPECT_EQ(vkr_poll_events_only, 1);
    EXPECT_EQ(rd_run(rm_poll_events_cmd, {"off"}), "PollEventsOnly = off\n");
    EXPECT_EQ(vkr_poll_events_only, 0);

    // The one download switch sets the service modules' too.
    EXPECT_EQ(rd_run(rm_set_force_dnload_cmd, {"on"}), "Force = on \n");
    // Checked through the accessor and through vkr_force, since one command has to move both.
    EXPECT_TRUE(rm_dnload_forced());
    EXPECT_EQ(vkr_force, 1);
    EXPECT_EQ(rd_run(rm_set_force_dnload_cmd, {"?"}), "Force = on \n");
    EXPECT_EQ(vkr_force, 1);
    EXPECT_EQ(rd_run(rm_set_force_dnload_cmd, {"off"}), "Force = off\n");
    EXPECT_FALSE(rm_dnload_forced());
    EXPECT_EQ(vkr_force, 0);
}

// The ring is laid out by hand across its wrap from 999 to 0. Output starts with the oldest entry
// and ends with the newest, which is shown even without a function.
TEST_F(RmDebug, TheHandshakeRingShowsEntriesWithAFunctionThenTheNewest)
{
    // An old entry that still had a function would appear as an extra line, so the whole ring is
    // emptied first.
    for (hdsk_record &r : hdsk_log)
        r = {};
    // The fields are slot, function number and handshake byte: {5, 1, 0x11} prints as "Slot: 05
    // Hdsk: 11 Fxn: i2cSend".
    hdsk_log[998] = {5, 1, 0x11};
    hdsk_log[999] = {5, 0, 0x12};  // no function: left out
    hdsk_log[0] = {6, 13, 0x13};
    hdsk_log[1] = {7, 200, 0x14};  // unknown function
    hdsk_log[2] = {8, 0, 0x15};    // the newest
    // The index is that of the next entry to be written, so 3 makes entry 2 the newest.
    hdsk_idx = 3;
    std::string text = rd_run(vkr_hdsk_show_cmd, {});
    // The ring is a global, so it is emptied again before the comparison, whatever that finds.
    for (hdsk_record &r : hdsk_log)
        r = {};
    hdsk_idx = 0;
    EXPECT_EQ(text, "[998]: Slot: 05 Hdsk: 11 Fxn: i2cSend\n"
                    "[000]: Slot: 06 Hdsk: 13 Fxn: vkrReceiveMsg_exit\n"
                    "[001]: Slot: 07 Hdsk: 14 Fxn: null function\n"
                    "[002]: Slot: 08 Hdsk: 15 Fxn: null function\n");
}

// ---- module access -----------------------------------------------------------------------------

TEST_F(RmDebug, AReadIsBracketedAndPrintedEightBytesALine)
{
    // The bytes 1 to 12 make a wrong start or a wrong order visible in the printed text, and 12
    // leaves a second line of only four.
    for (uint32_t i = 0; i < 12; i++)
        m->window[SIM_RM_REPLY_AT + i] = static_cast<uint8_t>(i + 1);
    EXPECT_EQ(rd_run(rm_nm_rd_debug_cmd, {"1.5", "12"}),
              "\n\n 01 02 03 04 05 06 07 08\n 09 0a 0b 0c\n");
    // 00 01 to the controller, the read of the reply window, 00 00.
    std::vector<sim_log_entry> log = module_transfers();
    // log.size() stands for "not found". It is greater than any index, so the tests open < i and
    // read < i stay false until the earlier step has been seen.
    size_t open = log.size(), read = log.size(), close = log.size();
    for (size_t i = 0; i < log.size(); i++) {
        const sim_log_entry &x = log[i];
        bool write = x.flags & I2C_F_WRITE;
        if (write && x.bytes == slt_bytes{0x00, 0x01} && x.offset == -1 && open == log.size())
            open = i;
        else if (!write && x.device == "reply" && x.len == 12 && open < i)
            read = i;
        else if (write && x.bytes == slt_bytes{0x00, 0x00} && x.offset == -1 && read < i)
            close = i;
    }
    // The three checks work as a chain: a step that wasn't found keeps log.size(), so one of the
    // comparisons fails for a missing step as well as for a wrong order.
    EXPECT_LT(open, read);
    EXPECT_LT(read, close);
    EXPECT_LT(close, log.size());
}

TEST_F(RmDebug, AWriteSendsItsBytesAsOneRequest)
{
    EXPECT_EQ(rd_run(rm_nm_wr_debug_cmd, {"1.5", "0e 05 02 01 aa"}), "\nNM wr success\n");
    std::vector<slt_bytes> bodies = request_bodies();
    // One body means the five bytes went out in one frame and weren't split or repeated.
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0], (slt_bytes{0x0e, 0x05, 0x02, 0x01, 0xaa}));
}

TEST_F(RmDebug, TheProxySendsGetsSetsAndTheSlotNumber)
{
    for (uint32_t i = 0; i < SIM_RM_GEN_SIZE; i++)
        m->local.at(SIM_RM_GEN_STATUS + i) = static_cast<uint8_t>(i + 1);
    std::string want = "\n";
    // 54 bytes make six full lines and one of six. The newline goes in front of every eighth byte,
    // starting with the first, and the last byte prints as 36.
    for (int i = 0; i < 54; i++) {
        char b[8];
        snprintf(b, sizeof b, "%s %02x", i % 8 ? "" : "\n", i + 1);
        want += b;
    }
    want += "\n";
    // The digits are hexadecimal, so "0c" is command 12, which the request body below shows in
    // decimal.
    EXPECT_EQ(rd_run(rm_nm_proxy_debug_cmd, {"1.5", "0c"}), want);
    std::vector<slt_bytes> bodies = request_bodies();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0], (slt_bytes{12, 5, 2, RM_SIDE_LOCAL}));

    m->sets.clear();
    // Hex again: 0f is command 15, 20 is parameter 32, and the rest is the value.
    EXPECT_EQ(rd_run(rm_nm_proxy_debug_cmd, {"1.5", "0f 20 01"}), "\nSet local param success\n");
    ASSERT_EQ(m->sets.size(), 1u);
    EXPECT_EQ(m->sets[0].cmd, 15);
    EXPECT_EQ(m->sets[0].id, 32);
    EXPECT_EQ(m->sets[0].value, slt_bytes{1});

    // Zeroed first, so that the 5 can only come from this command. "16" is 22 in decimal, and the
    // slot number is taken from the location, not from the data.
    m->recorded_slot = 0;
    EXPECT_EQ(rd_run(rm_nm_proxy_debug_cmd, {"1.5", "16"}), "\nSet slot number success\n");
    EXPECT_EQ(m->recorded_slot, 5);

    sim_log_clear();
    EXPECT_EQ(rd_run(rm_nm_proxy_debug_cmd, {"1.5", "99"}), "\nUnknown set command\n");
    // An unknown command is turned down before any request frame is sent.
    EXPECT_TRUE(request_bodies().empty());

    // Comes last, after the exchanges that need an answer. "0d 02" has the one port number that
    // GET 13 requires, so the failure is that of the exchange and not of the argument check.
    m->fault_silent(100);
    EXPECT_EQ(rd_run(rm_nm_proxy_debug_cmd, {"1.5", "0d 02"}), "\nget message failed\n");
}

TEST_F(RmDebug, TheMacGoesAsParameterOne)
{
    m->sets.clear();
    EXPECT_EQ(rd_run(rm_set_mac_cmd, {"1.5", "00:a0:12:34:56:78"}), "");
    ASSERT_EQ(m->sets.size(), 1u);
    // The same set command that the proxy sends for "0f", with parameter 1 and the six address
    // bytes as its value.
    EXPECT_EQ(m->sets[0].cmd, 15);
    EXPECT_EQ(m->sets[0].id, 1);
    EXPECT_EQ(m->sets[0].value, (slt_bytes{0x00, 0xa0, 0x12, 0x34, 0x56, 0x78}));
    // Success prints nothing, so the refused set is what shows that a failure is reported; its
    // text has no newline.
    m->fault_set_nack(1);
    EXPECT_EQ(rd_run(rm_set_mac_cmd, {"1.5", "00:a0:12:34:56:78"}), "set mac address failed");
}

TEST_F(RmDebug, ARefreshOfARemotePortSendsCommand25AndMarksTheReRead)
{
    element *rs = bring_remote();
    ASSERT_NE(rs, nullptr);
    // Ports count from 1 here, so 2 is the port of "2.5.2", unlike the index that
    // rm_print_port_tlv takes.
    uint8_t *change = rm_sfp_change_state(get_rm(rs), 2);
    ASSERT_NE(change, nullptr);
    *change = 0;
    sim_log_clear();
    EXPECT_EQ(rd_run(rm_sfp_refresh_cmd, {"2.5.2"}), "");
    std::vector<slt_bytes> bodies = request_bodies();
    ASSERT_EQ(bodies.size(), 1u);
    ASSERT_EQ(bodies[0].size(), 14u);
    EXPECT_EQ(bodies[0][0], RM_CMD_SFP_REFRESH);
    // Of these 11 bytes the fourth and ninth are the port. The fifth and tenth tell the sides
    // apart: 1 and 3 for the remote port, 0 and 2 for the local one below.
    EXPECT_EQ(slt_bytes(bodies[0].begin() + 3, bodies[0].end()),
              (slt_bytes{0x01, 0x03, 0x00, 0x02, 0x01, 0x01, 0x03, 0x00, 0x02, 0x03, 0x02}));
    EXPECT_EQ(*change & RM_PLUGGABLE_REREAD, RM_PLUGGABLE_REREAD);

    // A local port: R 0, S 2; a failed exchange marks nothing.
    uint8_t *local_change = rm_sfp_change_state(get_rm(s), 1);
    *local_change = 0;
    sim_log_clear();
    EXPECT_EQ(rd_run(rm_sfp_refresh_cmd, {"1.5.1"}), "");
    bodies = request_bodies();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(slt_bytes(bodies[0].begin() + 3, bodies[0].end()),
              (slt_bytes{0x01, 0x03, 0x00, 0x01, 0x00, 0x01, 0x03, 0x00, 0x01, 0x02, 0x02}));
    *local_change = 0;
    // The mark was cleared just above, so finding it set would mean that the command marked the
    // port without an answer.
    m->fault_silent(100);
    EXPECT_EQ(rd_run(rm_sfp_refresh_cmd, {"1.5.1"}), "");
    EXPECT_EQ(*local_change & RM_PLUGGABLE_REREAD, 0);
}

// Through the method runner with a poller thread polling: the command waits
// for the poller without holding the tree, and its exchange comes between
// the poll's.
TEST_F(RmDebug, TheMethodRunsOnThePollerBetweenPolls)
{
    std::atomic<bool> stop{false};
    // The test's thread gives up the poller's role before the new thread takes it, so the commands
    // below have to go through the queue.
    mark_poller_thread(false);
    std::thread poller([&] {
        mark_poller_thread(true);
        while (!stop) {
            int queued = 0;
            // Each turn either runs the queued commands or polls, so a command gets its exchange
            // in between two polls and not inside one.
            block_on_writeq(0, 0, &queued);
            publish_copy();
            if (queued)
                process_writeq();
            else
                poll_system();
        }
        // Runs the queue once more after the loop, so that nothing queued since the last turn is
        // left waiting.
        process_writeq();
        mark_poller_thread(false);
    });
    auto call = [](const char *loc, const char *data) {
        xmlrpc_env env;
        xmlrpc_env_init(&env);
        xmlrpc_value *params = xmlrpc_build_value(&env, "(ss)", loc, data);
        xmlrpc_value *reply = exec_generic_callback(&env, params, nullptr, rm_nm_proxy_debug_cmd);
        const void *bytes = nullptr;
        size_t len = 0;
        if (reply)
            xmlrpc_parse_value(&env, reply, "6", &bytes, &len);
        std::string text = bytes && len ? std::string(static_cast<const char *>(bytes), len - 1) : "<none>";
        if (reply)
            xmlrpc_DECREF(reply);
        xmlrpc_DECREF(params);
        xmlrpc_env_clean(&env);
        return text;
    };
    // Results are only gathered while the poller runs. An ASSERT that returned before the join
    // would destroy a joinable std::thread, which ends the program.
    std::string texts;
    for (int i = 0; i < 5; i++)
        texts += call("1.5", "16");
    stop = true;
    poller.join();
    // Taken back only after the join, so two threads don't hold the role at once; TearDown polls
    // from this thread.
    mark_poller_thread(true);
    std::string want;
    for (int i = 0; i < 5; i++)
        want += "\nSet slot number success\n";
    EXPECT_EQ(texts, want);
}

}  // namespace
