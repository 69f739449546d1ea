// The firmware download of remote-managed modules in the kit's daemon core:
// the slot-context tests' family with a firmware file list, the file codes
// of the GbE modules and the download table, against the "rm" model's
// download responder; packages written by the tests' package writer.
#include "sbtd/slots/rm/rm.h"
#include "sbtd/slots/rm/nsk_dnload.h"

#include "../rm_slot/rm_slot_family.h"

#include "libhearth/hearth.h"
#include "sbtd/firmware/loader.h"
#include "sbtd/firmware/tests/package_writer.h"
#include "simhw/control.h"
#include "simhw/modules/rm.h"
#include "sbtd/slots/rm/tests/rm_board.h"
#include "kit_fixture.h"
#include "testclock.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using dl_bytes = std::vector<uint8_t>;

// Travels with each load request. The first test finds it again as the request row's Index once
// the load is completed.
constexpr uint32_t DL_REQUEST_ID = 7;

// The null name ends the list. puxvrsn holds the revisions that decide which of the other two are
// sent; it is not transferred itself.
const firmware_file dl_files[] = {{"puxvrsn"}, {"puxfpga.bin"}, {"puxapp.bin"}, {nullptr}};

// Side 0 is the remote module and side 1 the local one, so the same member has a different code on
// each: puxapp.bin is 4 remotely and 2 locally. A name without a code, puxvrsn among them, gives
// -1.
int dl_file_code(int side, const char *file)
{
    if (strcmp(file, "puxfpga.bin") == 0)
        return side ? 1 : 3;
    if (strcmp(file, "puxapp.bin") == 0)
        return side ? 2 : 4;
    return -1;
}

// Starts from the slot tests' hooks, so whatever is not replaced here behaves as it does in that
// family.
const RmHooks dl_hooks = [] {
    RmHooks h = slt_hooks;
    h.GetFileCode = dl_file_code;
    h.CheckSfpChanged = rm_ops_CheckSfpChanged;
    h.IsPortPollAllowed = rm_ops_IsPortPollAllowed;
    h.PortToPortNum = rm_ops_PortToPortNum;
    return h;
}();
const RmFamily dl_family = {&dl_hooks, RmSm_States};

// The poll is the real rm_slot_poll, so poller passes and the fixture's slot_poll run the same
// code.
const ElementOps dl_slot_ops = [] {
    ElementOps ops = slt_slot_ops;
    ops.poll = rm_slot_poll;
    return ops;
}();

// Only pointers are stored here, so the ops, the file list and the family must have static
// lifetime. That is why all of them stand at namespace scope.
const slot_driver dl_driver = [] {
    slot_driver d = slt_driver;
    d.elem_ops = &dl_slot_ops;
    d.firmware = dl_files;
    d.rm_family = &dl_family;
    return d;
}();

// n bytes that differ from packet to packet.
dl_bytes dl_code(size_t n, uint8_t seed)
{
    dl_bytes b(n);
    // With packets of 250 bytes, i / 250 adds one per packet. For seed 5, byte 0 is 5 and byte 250
    // is 5 + 750 + 1 = 756, cut to 244, so a packet repeated or out of order shows up when the
    // received data is compared.
    for (size_t i = 0; i < n; i++)
        b[i] = static_cast<uint8_t>(seed + i * 3 + i / 250);
    return b;
}

// The version member of an FPGA word and an application text.
dl_bytes dl_version(const std::string &fpga, const std::string &app)
{
    // Gives for instance "01020304 2.00\n". The first word is read as a hexadecimal number, the
    // second is compared as text.
    return pkg::text(fpga + " " + app + "\n");
}

// Drives one download by hand. start() builds the kit and takes the slot over, versions() changes
// what the model reports, and slot_poll() brings that into the slot's image, against which a load
// compares the package. load() then files the request and gives the start event, and tick() or
// run() moves the state machine on. A versions() call without a later slot_poll() leaves the old
// revisions in the comparison.
class RmDnloadKit : public KitTest {
protected:
    rm_board::scope board;
    sim_rm_block *m = nullptr;
    element *s = nullptr;
    // One copy serves both the local and the remote slot, since adopt() passes it for either.
    module_row row{};
    // Created at the end of start(), so building the kit and the first pass do not run under it.
    // From then on the tests move time themselves.
    std::unique_ptr<testclock::manual> clock;
    std::string dir;

    void SetUp() override
    {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/rm-dnload-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        sbuf out;
        // The force switch is process-wide. A test that left it on would make every later load
        // send files whose revisions match.
        rm_dnload_force(&out, 0);
        sbfree(&out);
    }

    // The model in slot 5, taken over by the download family.
    void start(void)
    {
        build_kit(R"({"chassis": {"kind": "sbt", "board_id": 1, "slots": 16}, "management_slot": 1,
                      "slots": [{"slot": 1, "board_id": 457, "revision": 1},
                                {"slot": 5, "board_id": 370, "model": {"name": "rm"}}]})");
        // A fatal assertion in a helper only leaves that helper, so start() has to ask for it
        // before it goes on.
        ASSERT_FALSE(HasFatalFailure());
        m = sim_rm_of(SLT_SLOT);
        ASSERT_NE(m, nullptr);
        start_daemon(false);
        ASSERT_FALSE(HasFatalFailure());
        s = slot_at(SLT_SLOT);
        ASSERT_NE(s, nullptr);
        // The driver is exchanged in a copy, which leaves the daemon's own module row as it was.
        row = *to_slot(s)->row;
        row.driver = &dl_driver;
        adopt(s);
        // One pass lets the newly adopted slot be polled. The log is cleared afterwards so that
        // the tests find only messages of the download.
        passes(1);
        clock = std::make_unique<testclock::manual>();
        testlog::clear();
    }

    void adopt(element *e) { ASSERT_TRUE(slt_adopt(e, &row)); }

    void passes(int n)
    {
        for (int i = 0; i < n; i++)
            poll_system();
    }

    // Writes bytes into a unit of the model, "rm-co" for the local module or "rm-cpe" for its
    // peer. The daemon does not notice before its next poll.
    void control_write(const char *unit, uint32_t offset, const std::string &hex)
    {
        std::string reply = sim_control_request(std::string(R"({"op": "write", "device": "slot 5/)") + unit +
                                                R"(", "offset": )" + std::to_string(offset) + R"(, "bytes": ")" +
                                                hex + R"("})");
        // The request reports failure only in its reply text, so the word "error" anywhere in it
        // fails the test.
        ASSERT_EQ(reply.find("error"), std::string::npos) << reply;
    }

    static std::string hex_of(const std::string &text, size_t n)
    {
        std::string hex;
        char b[4];
        for (size_t i = 0; i < n; i++) {
            // Two digits, a blank and the terminator fill the four bytes of b exactly. The cast
            // keeps a character above 0x7F from printing as a negative number with more digits.
            // Text shorter than n is padded with 00, so "1.00" becomes "31 2E 30 30 00 ..." and no
            // rest of a longer, earlier text survives.
            snprintf(b, sizeof b, "%02X ", i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
            hex += b;
        }
        return hex;
    }

    // A unit's revisions as its general status reports them: byte 7 and 8
    // 0xFE, the text at 14, the word at 46.
    void versions(const char *unit, const std::string &fpga_hex, const std::string &app)
    {
        control_write(unit, SIM_RM_GEN_STATUS + RM_GEN_APP_REV, "FE FE");
        control_write(unit, SIM_RM_GEN_STATUS + RM_GEN_APP_TEXT, hex_of(app, RM_GEN_APP_TEXT_SIZE));
        control_write(unit, SIM_RM_GEN_STATUS + RM_GEN_FPGA_WORD, fpga_hex);
    }

    // Polls a single element directly, with the register connection open around the call, and
    // hands back the poll's result, which passes() does not.
    int slot_poll(element *e)
    {
        con_open(e, CON_ID_REGS);
        int rc = rm_slot_poll(e);
        con_close();
        return rc;
    }

    element *remote_slot(void)
    {
        element *c = GetChassisAtIndex(poller_tree, 2, 1);
        // The peer's chassis is absent until the link has been seen up, so callers must be ready
        // for null.
        if (!c)
            return nullptr;
        location loc;
        calc_element_loc(&loc, c, ELEMENT_SLOT, SLT_SLOT, 1);
        return GetElementAt(poller_tree, &loc);
    }

    // The peer's slot behind port 1, taken over like the CO.
    element *bring_remote(void)
    {
        // The order matters: the model reports trunk and OAM up, a poll of the local slot takes
        // that in, and a further pass follows before the peer's slot is looked up. This function
        // returns a value and so cannot use fatal assertions; callers assert on the result.
        control_write("rm-co", SIM_RM_LOCREM + SIM_RM_TRUNK_BYTE, "01");
        control_write("rm-co", SIM_RM_LOCREM + SIM_RM_OAM_BYTE, "08");
        EXPECT_EQ(slot_poll(s), 0);
        passes(1);
        element *rs = remote_slot();
        if (rs) {
            adopt(rs);
            passes(1);
        }
        return rs;
    }

    std::string package(const std::vector<pkg::record> &records)
    {
        // The name is the same for each package, so a second one in a test replaces the first.
        std::string path = dir + "/fw.rev";
        pkg::write(path, pkg::package(records));
        return path;
    }

    int command(int event)
    {
        con_open(s, CON_ID_REGS);
        int rc = rm_dnload_cmd(s, event);
        con_close();
        return rc;
    }

    int load(const std::string &path)
    {
        // The start event carries no path, so the request has to be filed first. The tests with
        // unusable paths call rm_dnload_set_request themselves, because a result other than 0
        // fails here.
        EXPECT_EQ(rm_dnload_set_request(s, path.c_str(), DL_REQUEST_ID), 0);
        return command(RM_DL_EV_START);
    }

    int tick(void)
    {
        con_open(s, CON_ID_REGS);
        int rc = rm_dnload_check(s);
        con_close();
        return rc;
    }

    // Ticks until the machine is Inactive or in `until`; bounded.
    void run(uint8_t until = RM_DL_ST_INACTIVE)
    {
        // The state is tested before each tick, so a machine already in `until` is not moved. The
        // bound of 100 turns a machine that hangs into a failed state check; the longest load
        // here, 65 packets, fits within it.
        for (int i = 0; i < 100 && state() != RM_DL_ST_INACTIVE && state() != until; i++)
            tick();
    }

    uint8_t state(void) { return get_rm(s)[RM_DL_STATE]; }
    // Kept big-endian in the slot's context, hence the accessor.
    uint32_t error(void) { return get_be32(get_rm(s) + RM_DL_ERROR); }
    LoaderReq *req(void) { return s->loader->req; }
    bool list_held(void) { return rm_has_state(get_rm(s), RM_STATE_FILE_LIST); }
    bool polling(element *e) { return rm_has_state(get_rm(e), RM_STATE_POLLING); }

    // The download frames the model took of sub-command cmd.
    std::vector<dl_bytes> frames_of(uint8_t cmd)
    {
        std::vector<dl_bytes> out;
        // Byte 1 of a frame is its sub-command; the size test keeps shorter frames from being read
        // past their end.
        for (const dl_bytes &f : m->frames)
            if (f.size() > 1 && f[1] == cmd)
                out.push_back(f);
        return out;
    }

    // Only the module's own files, FPGA matching, application not.
    std::string local_app_package(const dl_bytes &app)
    {
        // The word 01 02 03 04 equals the version member's 01020304, while 1.00 differs from 2.00.
        // So only puxapp.bin is wanted, and the package can do without puxfpga.bin although the
        // driver lists it.
        versions("rm-co", "01 02 03 04", "1.00");
        EXPECT_EQ(slot_poll(s), 0);
        return package({{"puxvrsn", dl_version("01020304", "2.00")}, {"puxapp.bin", app}});
    }

    void TearDown() override
    {
        // This also runs after a start() that failed halfway, so each pointer is tested before the
        // next is used. The remote board id is cleared and polled twice while the kit still
        // stands; the base class takes it down last.
        if (poller_tree && poller_tree->root && s && get_rm(slot_at(SLT_SLOT))) {
            get_rm(s)[RM_REMOTE_BOARD_ID] = 0;
            passes(2);
        }
        s = nullptr;
        clock.reset();
        sbuf out;
        rm_dnload_force(&out, 0);
        sbfree(&out);
        std::error_code ec;
        // The overload with an error code does not throw when the directory cannot be removed.
        std::filesystem::remove_all(dir, ec);
        KitTest::TearDown();
    }
};

// ---- frames ------------------------------------------------------------------------------------

TEST_F(RmDnloadKit, A501ByteMemberGoesAsPacketsOf250250And1)
{
    // Follows one member through the whole exchange: a start frame, three code packets, a finish,
    // and the bookkeeping of the request afterwards.
    start();
    std::string path = local_app_package(dl_bytes(501, 0x01));
    EXPECT_EQ(load(path), RM_DL_OK);
    EXPECT_TRUE(testlog::contains(" (1.5 remote) No remote file update required"));
    EXPECT_TRUE(testlog::contains(" (1.5 local) Setup for download complete"));
    EXPECT_EQ(state(), RM_DL_ST_STARTING);
    EXPECT_EQ(req()->total, 501u);
    // The start event only prepares the load; the start frame leaves at the first tick. Setting
    // the sequence number to 6 in between makes that frame number 7, its first byte.
    get_rm(s)[RM_SEQ] = 6;
    run();

    std::vector<dl_bytes> starts = frames_of(RM_CMD_DL_START);
    ASSERT_EQ(starts.size(), 1u);
    // Length 08 counts what follows it: the size 00 00 01 F5 (501), the file code 02, two bytes FE
    // 0A and the checksum. FE 0A is the complement of 0x01F5, which here is the sum of the
    // member's bytes as well as its length. All bytes before the last add up to 0x15 modulo 256,
    // and its complement is EA.
    EXPECT_EQ(starts[0], (dl_bytes{0x07, 0x01, 0x05, 0x08, 0x00, 0x00, 0x01, 0xF5, 0x02, 0xFE, 0x0A, 0xEA}));
    std::vector<dl_bytes> code = frames_of(RM_CMD_DL_CODE);
    ASSERT_EQ(code.size(), 3u);
    const size_t sizes[] = {250, 250, 1};
    for (size_t i = 0; i < code.size(); i++) {
        SCOPED_TRACE(i);
        const dl_bytes &f = code[i];
        ASSERT_EQ(f.size(), 4 + 1 + sizes[i] + 1);
        // The length covers the counter, the data and the checksum, so the last packet with its
        // single data byte has 3.
        EXPECT_EQ(f[3], sizes[i] + 2) << "len is the data's";
        EXPECT_EQ(f[4], i + 1) << "counter";
        // Unlike the start frame, a code packet sums only the sub-command, the counter and the
        // data. Sequence number, third byte and length stay out.
        uint8_t sum = RM_CMD_DL_CODE;
        for (size_t k = 4; k + 1 < f.size(); k++)
            sum = static_cast<uint8_t>(sum + f[k]);
        EXPECT_EQ(f.back(), static_cast<uint8_t>(~sum));
    }
    EXPECT_EQ(frames_of(RM_CMD_DL_FINISH).size(), 1u);
    ASSERT_EQ(m->files.size(), 1u);
    EXPECT_EQ(m->files[0].side, 1);
    EXPECT_EQ(m->files[0].code, 2);
    EXPECT_EQ(m->files[0].data, dl_bytes(501, 0x01));

    EXPECT_EQ(state(), RM_DL_ST_INACTIVE);
    EXPECT_TRUE(testlog::contains("Sending code: (1.5 local) Finish cmd ack'ed puxapp.bin"));
    EXPECT_TRUE(testlog::contains("(1.5 local) Slot download complete puxapp.bin"));
    EXPECT_FALSE(list_held());
    EXPECT_TRUE(polling(s));
    EXPECT_EQ(req()->status, LOADER_COMPLETED);
    EXPECT_EQ(req()->remaining, 0u);
    EXPECT_EQ(req()->row.Index, DL_REQUEST_ID);
    EXPECT_EQ(s->loader->state, 0u);
}

TEST_F(RmDnloadKit, AOneBytePacketTravelsWithItsCounterAndChecksum)
{
    start();
    dl_bytes app(501, 0x01);
    app[500] = 0xAA;
    std::string path = local_app_package(app);
    ASSERT_EQ(load(path), RM_DL_OK);
    // The start takes 4, the packets 5, 6 and 7.
    get_rm(s)[RM_SEQ] = 3;
    run();
    std::vector<dl_bytes> code = frames_of(RM_CMD_DL_CODE);
    ASSERT_EQ(code.size(), 3u);
    // 02 + 03 + AA is AF, and its complement is 50. A checksum over the header bytes too would
    // give another value.
    EXPECT_EQ(code[2], (dl_bytes{0x07, 0x02, 0x05, 0x03, 0x03, 0xAA, 0x50}));
}

TEST_F(RmDnloadKit, ProgressIsLoggedEverySixtyFourPackets)
{
    start();
    // The last progress written is process-wide: 10 % from here.
    uint8_t other[RM_DNLOAD_CTX2 + RM_DNLOAD_CTX2_SIZE] = {};
    // 1 of 10 bytes writes the 10 % step. Had an earlier test left 90 % as the last step written,
    // the 90 % expected below would be suppressed as unchanged.
    put_be32(other + RM_DL_FILE_SIZE, 10);
    put_be32(other + RM_DL_BYTES_SENT, 1);
    char text[16];
    dnload_percent(other, text, sizeof text);
    // 65 packets of 250 bytes, just enough for the counter to reach 64 once.
    std::string path = local_app_package(dl_code(16250, 5));
    ASSERT_EQ(load(path), RM_DL_OK);
    run();
    EXPECT_EQ(frames_of(RM_CMD_DL_CODE).size(), 65u);
    // After packet 63 the counter is 64: 15750 of 16250 bytes.
    EXPECT_EQ(testlog::count("Sending code: (1.5 local) 90%"), 1);
    EXPECT_EQ(testlog::count("%\n"), 1);
    ASSERT_EQ(m->files.size(), 1u);
}

// ---- lists and phases ----------------------------------------------------------------------------

TEST_F(RmDnloadKit, MatchingVersionsNeedNoUpdateOnEitherSide)
{
    // Both modules must have been polled with the package's revisions before the load, since the
    // comparison uses the polled image of each side.
    start();
    element *rs = bring_remote();
    ASSERT_NE(rs, nullptr);
    versions("rm-co", "01 02 03 04", "2.00");
    ASSERT_EQ(slot_poll(s), 0);
    std::string path = package({{"puxvrsn", dl_version("01020304", "2.00")},
                                {"puxfpga.bin", dl_code(300, 1)},
                                {"puxapp.bin", dl_code(300, 2)}});
    versions("rm-cpe", "01 02 03 04", "2.00");
    ASSERT_EQ(slot_poll(rs), 0);
    testlog::clear();
    req()->status = LOADER_COMPLETED;  // of an earlier load
    EXPECT_EQ(load(path), RM_DL_OK);
    EXPECT_EQ(req()->status, LOADER_IDLE) << "nothing was loaded";
    std::vector<testlog::Line> lines = testlog::lines();
    std::vector<std::string> texts;
    // Keeps only the lines about this slot, so that their number and order can be checked: the
    // remote side is decided before the local one.
    for (const testlog::Line &l : lines)
        if (l.text.find("(1.5 ") != std::string::npos)
            texts.push_back(l.text);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], " (1.5 remote) No remote file update required\n");
    EXPECT_EQ(texts[1], " (1.5 local) No local file update required\n");
    EXPECT_EQ(state(), RM_DL_ST_INACTIVE);
    EXPECT_FALSE(list_held());
    EXPECT_TRUE(polling(s));
    EXPECT_TRUE(polling(rs));
    EXPECT_TRUE(frames_of(RM_CMD_DL_START).empty());
}

TEST_F(RmDnloadKit, AForcedLoadSendsEveryFileRemoteFirstAndTheModuleIsGreetedAgain)
{
    // All revisions match here, so it is the force switch alone that gets the files sent.
    start();
    element *rs = bring_remote();
    ASSERT_NE(rs, nullptr);
    versions("rm-co", "01 02 03 04", "2.00");
    versions("rm-cpe", "01 02 03 04", "2.00");
    ASSERT_EQ(slot_poll(s), 0);
    ASSERT_EQ(slot_poll(rs), 0);
    dl_bytes fpga = dl_code(600, 5), app = dl_code(260, 9);
    std::string path =
        package({{"puxvrsn", dl_version("01020304", "2.00")}, {"puxfpga.bin", fpga}, {"puxapp.bin", app}});
    sbuf out;
    rm_dnload_force(&out, 1);
    sbfree(&out);
    m->dl_restart_after = 2;
    ASSERT_EQ(load(path), RM_DL_OK);
    EXPECT_EQ(get_rm(s)[RM_DL_PHASE], RM_DL_PHASE_REMOTE);
    EXPECT_FALSE(polling(rs)) << "the target is not polled while its list is sent";
    // 600 + 260: the total covers the list of the side being loaded, not the four transfers
    // together.
    EXPECT_EQ(req()->total, 860u);
    run();

    ASSERT_EQ(m->files.size(), 4u);
    const struct {
        uint8_t side, code;
        const dl_bytes *data;
    } want[] = {{0, 3, &fpga}, {0, 4, &app}, {1, 1, &fpga}, {1, 2, &app}};
    for (size_t i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(m->files[i].side, want[i].side);
        EXPECT_EQ(m->files[i].code, want[i].code);
        EXPECT_EQ(m->files[i].data, *want[i].data);
    }
    EXPECT_TRUE(testlog::contains("(1.5 remote) Slot download complete puxapp.bin"));
    EXPECT_TRUE(testlog::contains("(1.5 local) Slot download complete puxapp.bin"));
    EXPECT_EQ(state(), RM_DL_ST_INACTIVE);
    EXPECT_FALSE(list_held());
    EXPECT_TRUE(polling(s));
    EXPECT_TRUE(polling(rs));
    EXPECT_EQ(req()->status, LOADER_COMPLETED);
    // The finished load drops the feature, which is what makes the next poll greet the module
    // again.
    EXPECT_FALSE(rm_has_feature(get_rm(s), RM_FEAT_SLOT_KNOWN));

    // The restarted module refuses all but a greet; the next poll greets it.
    size_t before = m->frames.size();
    EXPECT_EQ(slot_poll(s), 0);
    bool greeted = false;
    for (size_t i = before; i < m->frames.size(); i++)
        greeted = greeted || m->frames[i][1] == RM_CMD_GREET;
    EXPECT_TRUE(greeted);
    EXPECT_TRUE(rm_has_feature(get_rm(s), RM_FEAT_SLOT_KNOWN));
    EXPECT_FALSE(m->after_reset);
}

TEST_F(RmDnloadKit, AStartIsRefusedByAModuleThatIsNoCoOrWhoseOamIsUnstable)
{
    start();
    std::string path = local_app_package(dl_bytes(10, 1));
    // The image is altered directly and no poll runs before the load, since a poll would bring in
    // the model's values again. A module in one of these states is refused without a log line.
    for (uint8_t co : {0, 4, 5}) {
        SCOPED_TRACE(static_cast<int>(co));
        s->pmem->bank[RM_IMG_GEN_STATUS + RM_GEN_CO_STATUS] = co;
        testlog::clear();
        EXPECT_EQ(load(path), RM_DL_REFUSED);
        EXPECT_FALSE(testlog::contains("(1.5 "));
        EXPECT_FALSE(list_held());
    }
    s->pmem->bank[RM_IMG_GEN_STATUS + RM_GEN_CO_STATUS] = RM_CO_ACTIVE;
    // The refusal needs both conditions, trunk up and OAM not stable, so one bit is set and the
    // other cleared. Unlike the refusals above it is logged.
    s->pmem->bank[RM_IMG_LOCREM_STATUS + RM_LOCREM_TRUNK] |= RM_LOCREM_TRUNK_UP;
    s->pmem->bank[RM_IMG_LOCREM_STATUS + RM_LOCREM_OAM] &= static_cast<uint8_t>(~RM_LOCREM_OAM_STABLE);
    EXPECT_EQ(load(path), RM_DL_REFUSED);
    EXPECT_TRUE(testlog::contains(" (1.5 local) Trunk link up but OAM link not stable, download stopped"));
    EXPECT_TRUE(frames_of(RM_CMD_DL_START).empty());
}

TEST_F(RmDnloadKit, AListThatCannotBeBuiltStopsTheStart)
{
    start();
    // Called for the revisions it sets and polls; the package it writes is replaced by the one in
    // the table.
    local_app_package(dl_bytes(10, 1));
    const struct {
        const char *what;
        std::string path;
    } cases[] = {
        {"no package", dir + "/none.rev"},
        {"a path longer than the context holds", dir + "/" + std::string(300, 'p')},
        {"a listed member missing", package({{"puxvrsn", dl_version("0", "9.99")}, {"puxapp.bin", {1}}})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        testlog::clear();
        req()->status = LOADER_COMPLETED;  // of an earlier load
        // The result is not checked, because the over-long path need not be accepted. The start
        // event has to fail either way.
        rm_dnload_set_request(s, c.path.c_str(), DL_REQUEST_ID);
        EXPECT_EQ(command(RM_DL_EV_START), RM_DL_LIST_ERROR);
        EXPECT_EQ(req()->status, LOADER_ABORTED);
        EXPECT_TRUE(testlog::contains("(1.5 local) File list creation error, download stopped"));
        EXPECT_EQ(state(), RM_DL_ST_INACTIVE);
        EXPECT_FALSE(list_held());
        EXPECT_TRUE(polling(s));
    }
}

// ---- failures ----------------------------------------------------------------------------------

TEST_F(RmDnloadKit, ACodePacketIsSentThreeTimesAtMost)
{
    start();
    std::string path = local_app_package(dl_code(501, 3));
    const struct {
        int nacks;
        bool completes;
    } cases[] = {{2, true}, {3, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.nacks);
        m->files.clear();
        // The model collects over the whole test, so its lists are emptied to count per case.
        m->frames.clear();
        testlog::clear();
        m->fault_dl_packet_nack(2, c.nacks);
        ASSERT_EQ(load(path), RM_DL_OK);
        run();
        EXPECT_EQ(state(), RM_DL_ST_INACTIVE);
        EXPECT_EQ(testlog::count("Sending code: (1.5 local) resending code packet"), 2);
        if (c.completes) {
            ASSERT_EQ(m->files.size(), 1u);
            EXPECT_EQ(m->files[0].data, dl_code(501, 3));
            EXPECT_EQ(req()->status, LOADER_COMPLETED);
        } else {
            EXPECT_TRUE(testlog::contains("Sending code: (1.5 local) Code pkt failure: 06 "));
            EXPECT_EQ(error(), RM_DL_ERR_CODE_PKT);
            EXPECT_EQ(frames_of(RM_CMD_DL_STOP).size(), 1u);
            EXPECT_EQ(req()->status, LOADER_ABORTED);
            EXPECT_EQ(req()->remaining, 0u);
            EXPECT_TRUE(m->files.empty());
        }
        EXPECT_FALSE(list_held());
        EXPECT_TRUE(polling(s));
    }
}

TEST_F(RmDnloadKit, ALateFinishAnswerIsTakenInWaitAck)
{
    start();
    std::string path = local_app_package(dl_code(300, 4));
    // The model holds its answer back for some reads, so the finish is not acknowledged while
    // still in Sending and the machine has to wait for it.
    m->dl_finish_reads = 3;
    ASSERT_EQ(load(path), RM_DL_OK);
    run(RM_DL_ST_WAIT_ACK);
    ASSERT_EQ(state(), RM_DL_ST_WAIT_ACK);
    EXPECT_TRUE(testlog::contains("Sending code: (1.5 local) Finish cmd sent - wait for ack puxapp.bin"));
    run();
    EXPECT_EQ(state(), RM_DL_ST_INACTIVE);
    EXPECT_TRUE(testlog::contains("Wait Ack: (1.5 local) Finish cmd ack'ed puxapp.bin"));
    EXPECT_EQ(m->files.size(), 1u);
    EXPECT_EQ(req()->status, LOADER_COMPLETED);
}

TEST_F(RmDnloadKit, AFinishNeverAnsweredTimesOutAfter300Seconds)
{
    start();
    std::string path = local_app_package(dl_code(300, 4));
    m->fault_dl_silent_finish(1);
    ASSERT_EQ(load(path), RM_DL_OK);
    run(RM_DL_ST_WAIT_ACK);
    ASSERT_EQ(state(), RM_DL_ST_WAIT_ACK);
    // The limit must be exceeded: at exactly 300 s the machine still waits, one second later it
    // gives up and sends a stop.
    clock->advance_ms(300000);
    EXPECT_EQ(tick(), RM_DL_OK);
    EXPECT_EQ(state(), RM_DL_ST_WAIT_ACK) << "300 s are not over yet";
    clock->advance_ms(1000);
    EXPECT_EQ(tick(), RM_DL_OK) << "back in Inactive";
    EXPECT_EQ(state(), RM_DL_ST_INACTIVE);
    EXPECT_TRUE(testlog::contains("Wait Ack: (1.5 local) Finish response timeout, stopping download"));
    EXPECT_EQ(error(), RM_DL_ERR_FINISH_TIMEOUT);
    EXPECT_EQ(frames_of(RM_CMD_DL_STOP).size(), 1u);
    EXPECT_EQ(req()->status, LOADER_ABORTED);
}

TEST_F(RmDnloadKit, AStartRefusedAtTheNextFileIsRetriedFiveSecondsLater)
{
    start();
    versions("rm-co", "01 02 03 04", "1.00");
    ASSERT_EQ(slot_poll(s), 0);
    dl_bytes fpga = dl_code(100, 6), app = dl_code(120, 7);
    // 0a0b0c0d differs from the module's word and 2.00 from 1.00, so both files are sent and there
    // is a second start to refuse.
    std::string path =
        package({{"puxvrsn", dl_version("0a0b0c0d", "2.00")}, {"puxfpga.bin", fpga}, {"puxapp.bin", app}});
    ASSERT_EQ(load(path), RM_DL_OK);
    run(RM_DL_ST_SENDING);
    ASSERT_EQ(state(), RM_DL_ST_SENDING);
    // Set only once the first file is being sent; earlier it would hit the first start, where a
    // refusal ends the load instead of being retried.
    m->fault_dl_start_nack(0x70, 1);
    run(RM_DL_ST_WAIT_START);
    ASSERT_EQ(state(), RM_DL_ST_WAIT_START);
    // The prefix names the state that took the first file's finish answer, and the next start
    // follows from there. Either state is accepted.
    EXPECT_TRUE(testlog::contains("Wait Ack: (1.5 local) Start download failure puxapp.bin retry") ||
                testlog::contains("Sending code: (1.5 local) Start download failure puxapp.bin retry"));
    // 0x70 is 112, so the error is 3.
    EXPECT_EQ(error(), 0x70u - 109);
    size_t starts = frames_of(RM_CMD_DL_START).size();
    // As with the finish timeout, the five seconds have to be exceeded before the start is sent
    // again.
    clock->advance_ms(5000);
    EXPECT_EQ(tick(), RM_DL_OK);
    EXPECT_EQ(state(), RM_DL_ST_WAIT_START);
    EXPECT_EQ(frames_of(RM_CMD_DL_START).size(), starts) << "no start before the wait is over";
    clock->advance_ms(1000);
    run();
    EXPECT_EQ(state(), RM_DL_ST_INACTIVE);
    EXPECT_TRUE(testlog::contains("Wait Start: (1.5 local) Start download success puxapp.bin"));
    ASSERT_EQ(m->files.size(), 2u);
    EXPECT_EQ(m->files[1].data, app);
    EXPECT_EQ(req()->status, LOADER_COMPLETED);
}

TEST_F(RmDnloadKit, ARefusedStartKeepsTheModulesErrorCode)
{
    start();
    std::string path = local_app_package(dl_code(40, 8));
    const struct {
        int nack;  // -1: no answer
        uint32_t error;
    } cases[] = {{0x70, 3}, {0x78, 11}, {17, 16}, {0x05, 3}, {0x79, 3}, {-1, 5}};
    // Codes 0x70 to 0x78 are shown by their ends: 112 - 109 = 3 and 120 - 109 = 11. Just beyond,
    // 0x79 gives 3, as does 0x05. 17 has its own error 16, and silence gives 5.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.nack);
        testlog::clear();
        if (c.nack < 0)
            m->fault_dl_silent_start(1);
        else
            m->fault_dl_start_nack(static_cast<uint8_t>(c.nack), 1);
        ASSERT_EQ(load(path), RM_DL_OK);
        // One tick is enough: it sends the first start, and a refusal there ends the load without
        // a retry.
        EXPECT_EQ(tick(), RM_DL_OK) << "stopped: back in Inactive";
        EXPECT_TRUE(testlog::contains(" (1.5 local) Start download failure puxapp.bin"));
        EXPECT_TRUE(testlog::contains("start cmd failed err="));
        EXPECT_EQ(error(), c.error);
        EXPECT_EQ(state(), RM_DL_ST_INACTIVE);
        EXPECT_EQ(req()->status, LOADER_ABORTED);
        EXPECT_FALSE(list_held());
    }
}

TEST_F(RmDnloadKit, AStopGoesThroughStopping)
{
    start();
    // Four packets, so one tick after reaching Sending there is still something left to stop.
    std::string path = local_app_package(dl_code(1000, 2));
    ASSERT_EQ(load(path), RM_DL_OK);
    run(RM_DL_ST_SENDING);
    EXPECT_EQ(tick(), RM_DL_OK);
    EXPECT_EQ(command(RM_DL_EV_START), 1) << "a start while sending";
    // The event only moves the machine to Stopping; the tick after it brings it back to Inactive.
    // Once there, a further stop is refused and logged as invalid.
    EXPECT_EQ(command(RM_DL_EV_STOP), RM_DL_OK);
    EXPECT_EQ(state(), RM_DL_ST_STOPPING);
    EXPECT_EQ(tick(), RM_DL_OK);
    EXPECT_EQ(state(), RM_DL_ST_INACTIVE);
    EXPECT_TRUE(testlog::contains("Stopping (1.5 local) "));
    EXPECT_EQ(frames_of(RM_CMD_DL_STOP).size(), 1u);
    EXPECT_EQ(req()->status, LOADER_ABORTED);
    EXPECT_FALSE(list_held());
    EXPECT_TRUE(polling(s));
    EXPECT_EQ(command(RM_DL_EV_STOP), RM_DL_REFUSED);
    EXPECT_TRUE(testlog::contains(" (1.5 local) Inactive: invalid event"));
}

TEST_F(RmDnloadKit, APlugOutReleasesAHeldList)
{
    start();
    std::string path = local_app_package(dl_code(600, 3));
    ASSERT_EQ(load(path), RM_DL_OK);
    run(RM_DL_ST_SENDING);
    ASSERT_TRUE(list_held());
    // Plug-out and plug-in again: the open member goes with the list (the
    // leak check sees one left behind).
    adopt(s);
    EXPECT_FALSE(list_held());
    EXPECT_EQ(state(), RM_DL_ST_INACTIVE);
    // Fills the image of the newly adopted slot again, which the next load needs for its checks
    // and its comparison.
    slot_poll(s);
    EXPECT_EQ(load(path), RM_DL_OK);
    run();
    ASSERT_EQ(m->files.size(), 1u);
    // The second load starts from the first byte; nothing of the interrupted one is carried over.
    EXPECT_EQ(m->files[0].data, dl_code(600, 3));
}

// ---- texts -------------------------------------------------------------------------------------

TEST_F(RmDnloadKit, TheVersionLineShowsRevisionsByTheirForm)
{
    start();
    // The values go straight into the polled image, as rm_show_slot only formats what is there.
    uint8_t *gen = s->pmem->bank + RM_IMG_GEN_STATUS;
    gen[RM_GEN_BOARD] = 35;
    gen[RM_GEN_APP_REV] = 0xFE;
    gen[RM_GEN_FPGA_REV] = 0xFF;
    // The lengths 5 and 10 include the terminators of the texts, whereas the FPGA word is four raw
    // bytes.
    memcpy(gen + RM_GEN_APP_TEXT, "2.10", 5);
    memcpy(gen + RM_GEN_FPGA_WORD, "\x01\x02\x03\x04", 4);
    memcpy(get_rm(s) + RM_BOOT_TEXT, "BOOT 1.00", 10);
    sbuf out;
    rm_show_slot(s, &out);
    EXPECT_STREQ(out.buf, "Slot 1.5:\tFPGA:   01.02.03.04\tAPP: 2.10\tBOOT: BOOT 1.00\n");
    sbfree(&out);

    gen[RM_GEN_BOARD] = 19;
    // Neither value is one of the 0xFE and 0xFF used above, so the plain revisions are shown
    // although text and word are still in the image. The BOOT field is gone as well, with its text
    // still in place.
    gen[RM_GEN_APP_REV] = 0x34;
    gen[RM_GEN_FPGA_REV] = 0x12;
    rm_show_slot(s, &out);
    EXPECT_STREQ(out.buf, "Slot 1.5:\tFPGA:   12\tAPP: 0x34\n");
    sbfree(&out);
}

TEST(RmDnloadTexts, TheForceSwitchTellsItsValue)
{
    // The steps build on each other and expect the switch off at the start. 0 and 1 set it, 255
    // only asks for its value. The last step leaves it off for later tests.
    const struct {
        int value;
        const char *text;
        bool on;
    } steps[] = {
        {0, "No change: Force = off\n", false}, {255, "Force = off\n", false},
        {1, "Force = on \n", true},              {1, "No change: Force = on \n", true},
        {255, "Force = on \n", true},            {0, "Force = off\n", false},
    };
    for (const auto &st : steps) {
        SCOPED_TRACE(st.value);
        sbuf out;
        rm_dnload_force(&out, st.value);
        EXPECT_STREQ(out.buf, st.text);
        EXPECT_EQ(rm_dnload_forced(), st.on);
        EXPECT_EQ(nsk_dnload_forced(), st.on);
        sbfree(&out);
    }
}

TEST(RmDnloadTexts, ProgressIsWrittenInTenPercentStepsOnChange)
{
    uint8_t rm[RM_DNLOAD_CTX2 + RM_DNLOAD_CTX2_SIZE] = {};
    put_be32(rm + RM_DL_FILE_SIZE, 1000);
    auto at = [&rm](uint32_t sent) {
        put_be32(rm + RM_DL_BYTES_SENT, sent);
        char text[16] = "";
        return dnload_percent(rm, text, sizeof text) ? std::string(text) : std::string("-");
    };
    // The result is ignored: the last step written is process-wide, so whether 10% appears here
    // depends on what ran before.
    at(100);
    EXPECT_EQ(at(200), "20%");
    EXPECT_EQ(at(299), "-") << "the same step";
    EXPECT_EQ(at(300), "30%");
    // 50 of 1000 is 5 %, which rounds down to step 0.
    EXPECT_EQ(at(50), "-") << "0 is never written";
    EXPECT_EQ(at(999), "90%");
    EXPECT_EQ(at(1000), "100%");
    // A file size of zero must give no text rather than a division by it.
    put_be32(rm + RM_DL_FILE_SIZE, 0);
    EXPECT_EQ(at(10), "-");
}

TEST(RmDnloadTexts, TheSkipRulesCompareTheModulesRevisions)
{
    // Zeroed first, so the application text ends after the four characters copied without a
    // terminator.
    uint8_t gen[RM_GEN_STATUS_SIZE] = {};
    memcpy(gen + RM_GEN_APP_TEXT, "2.00", 4);
    put_be32(gen + RM_GEN_FPGA_WORD, 0x01020304);
    const struct {
        const char *version;
        const char *file;
        bool sent;
    } cases[] = {
        {"01020304 2.00\n", "puxapp.bin", false},   {"01020304 2.01\n", "puxapp.bin", true},
        {"01020304 2.00\n", "puxfpga.bin", false},  {"1020305 2.00\n", "puxfpga.bin", true},
        {"1020304 2.00\n", "puxfpga.bin", false},   {"01020304 2.00\n", "puxboot.bin", true},
        {"0102 2\n", "puxapp.bin", true},           // too short to compare
        {"0102 2.00\n", "oizapp.bin", true},        // a compare of no character
        {"x 2.00\n", "puxfpga.bin", true},          // no number
        {"101020304 2.00\n", "puxfpga.bin", true},  // wider than the word
        {"01020304 2.00\n", "nskfpga.bin", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.version) + c.file);
        rm_dl_version v;
        rm_dl_parse_version(reinterpret_cast<const uint8_t *>(c.version), static_cast<int>(strlen(c.version)), &v);
        EXPECT_EQ(rm_dl_file_wanted(c.file, &v, gen, false), c.sent);
        // With the last argument true, each of these files is wanted, whatever the comparison
        // says.
        EXPECT_TRUE(rm_dl_file_wanted(c.file, &v, gen, true));
    }
}

}  // namespace
