// The TLV-managed service module's firmware download against the model's
// download responder: the module in slot 3 and the slot record of it with
// the family's file list, file codes and Nsk_States, a loader session of
// its own and packages written by the tests' package writer.  The module
// runs FPGA 0x112, application "2.10" and boot "1.3" unless a test says
// otherwise.
#include "sbtd/slots/rm/nsk_dnload.h"

#include "../rm_elements.h"

#include "sbtd/core/default_ops.h"
#include "sbtd/firmware/loader.h"
#include "sbtd/firmware/tests/package_writer.h"
#include "sbtd/slots/rm/vx520_rmyv.h"
#include "simhw/modules/nsk_dnload_model.h"
#include "simhw/modules/rm.h"
#include "simhw/modules/rm_tlv.h"
#include "simhw/slots.h"
#include "kit_fixture.h"
#include "testclock.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// The slot number also sits in expected data below as a literal: 0x03 is the third byte of the
// spelled-out frames, the model's JSON names slot 3, and log lines say "(1.3)". A different value
// here means changing those too.
constexpr int32_t ND_SLOT = 3;
constexpr uint32_t ND_CONTROLLER = sim_slot_controller(ND_SLOT);
// Handed over with the package path by load() and read back as the Index of the request row once a
// download has finished.
constexpr uint32_t ND_REQUEST = 9;

using nd_bytes = std::vector<uint8_t>;

// A null name ends the list. The version member comes first. The FPGA stands before the
// application, and that is also the order in which the model receives them.
const firmware_file nd_files[] = {{"nskvrsn"}, {"nskfpga.bin"}, {"nskapp.cof"}, {"nskboot.bin"}, {nullptr}};
// Leaves the application out, so that a changed FPGA yields a list holding the FPGA alone, which
// the Prepare step turns down.
const firmware_file nd_fpga_only[] = {{"nskvrsn"}, {"nskfpga.bin"}, {nullptr}};

// Value-initialised, so hooks not set here stay null.
const RmHooks nd_hooks = [] {
    RmHooks h{};
    h.GetFileCode = nskyv_get_file_code;
    h.handshake = rm_slot_handshake;
    return h;
}();
const RmFamily nd_family = {&nd_hooks, Nsk_States};

// Starts from a copy of the default operations, so the shared defaults stay untouched and just the
// two con_ entries differ.
const ElementOps nd_slot_ops = [] {
    ElementOps o = default_slot_elem_ops;
    o.con_open = rmyv_slot_con_open;
    o.con_close = rmyv_slot_con_close;
    return o;
}();

// n bytes that differ from packet to packet.
nd_bytes nd_code(size_t n, uint8_t seed)
{
    nd_bytes b(n);
    // The i / 250 term adds one per packet of 250 bytes. With seed 1, byte 0 is 1 and byte 250 is
    // 1 + 1750 + 1 = 1752, which is 216 in eight bits. A packet stored at the wrong offset
    // therefore shows up when the loaded data is compared.
    for (size_t i = 0; i < n; i++)
        b[i] = static_cast<uint8_t>(seed + i * 7 + i / 250);
    return b;
}

// A frame with its checksum: the whole sums to 0xFF.
nd_bytes nd_sealed(nd_bytes f)
{
    // The sum wraps at eight bits and its complement is appended. For 0A 44 03 01 the sum is 0x52
    // and the checksum 0xAD, and 0x52 + 0xAD gives 0xFF.
    uint8_t s = 0;
    for (uint8_t b : f)
        s = static_cast<uint8_t>(s + b);
    f.push_back(static_cast<uint8_t>(~s));
    return f;
}

// Runs the download state machine against a simulated module. A test writes a package, calls
// load() to set the request and raise the start event, then steps the machine with tick() or
// run(). The results are read from three places: the state bytes of the slot's own memory, the
// frames the model recorded, and the log. Time passes only where a test advances the manual clock.
class NskDnloadKit : public KitTest {
protected:
    // A private copy of the driver, so a test can swap its firmware list before load() without
    // touching the shared dummy driver.
    slot_driver driver{};
    module_row row{};
    slot rec{};
    // Both model pointers are borrowed from the simulator. They are set in SetUp after the probe
    // and must not be freed here.
    sim_rm_block *m = nullptr;
    sim_nsk_dnload *d = nullptr;
    // Stays false when SetUp stops before the probe has succeeded. TearDown passes it on, so the
    // release knows how far the set-up got.
    bool probed = false;
    element *e = &rec.me;
    // Spliced into the JSON straight after the model's name, so it must begin with a comma, and it
    // must be set before SetUp runs, as in a derived constructor.
    std::string model_params;  // more keys of the model
    std::string dir;
    std::unique_ptr<testclock::manual> clock;

    // A failed ASSERT leaves SetUp at once and skips the test body, but TearDown still runs, so
    // the members must be fit for TearDown at each early exit.
    void SetUp() override
    {
        char tmpl[] = "/tmp/nsk-dnload-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        // The force setting lives outside the fixture. It is cleared here and again in TearDown so
        // that no test inherits it from another.
        nsk_dnload_force(0);
        build_kit(R"({"chassis": {"kind": "sbt", "board_id": 2, "revision": 1, "slots": 8}, "management_slot": 1,
                      "slots": [{"slot": 1, "board_id": 457, "revision": 1}, {"slot": 3, "board_id": 545,
                      "model": {"name": "vx520_nskyvkq")" +
                  model_params + "}}]}");
        // A fatal failure inside build_kit returns only from build_kit. Without this check SetUp
        // would go on with a half-built kit.
        ASSERT_FALSE(HasFatalFailure());
        const i2c_driver *list[] = {&i2c_sim_driver, &i2c_stub_driver, nullptr};
        ASSERT_EQ(i2c_probe(list), 0);
        probed = true;
        m = sim_rm_of(ND_SLOT);
        ASSERT_NE(m, nullptr);
        ASSERT_TRUE(m->tlv && m->tlv->dnload);
        d = m->tlv->dnload.get();
        con_init();
        mark_poller_thread(true);
        // The transport settings are global as well and start from their defaults in each test.
        rm_transport = {};
        driver = dummy_slot_driver;
        driver.rm_family = &nd_family;
        driver.firmware = nd_files;
        row.name = "NSKDL";
        // The same number as the board_id of slot 3 in the JSON above.
        row.idc = 545;
        row.driver = &driver;
        rm_elements::make(&rec, 0, nullptr, {ND_SLOT, ND_CONTROLLER, &nd_slot_ops, 0, &row});
        e->devid = static_cast<int32_t>(ND_CONTROLLER);
        // These two indexes are the "1.3" of the log lines the tests look for.
        e->loc.idx[0] = 1;
        e->loc.idx[1] = ND_SLOT;
        e->flags |= ELEM_MANAGEABLE_CACHED | ELEM_MANAGEABLE;
        // Zeroed memory, so the request starts without a status, total or row. The element holds
        // it until TearDown passes the loader to freeLoader.
        e->loader = static_cast<Loader *>(calloc(1, sizeof(Loader)));
        ASSERT_NE(e->loader, nullptr);
        e->loader->req = static_cast<LoaderReq *>(calloc(1, sizeof(LoaderReq)));
        ASSERT_NE(e->loader->req, nullptr);
        uint8_t *rm = get_rm(e);
        // Polling is on from the start, so that a test can see the download switch it off and a
        // finished or stopped download switch it on again.
        rm_set_state(rm, RM_STATE_GEN_STATUS | RM_STATE_POLLING, true);
        rm_set_features(rm, RM_FEAT_SLOT_KNOWN | RM_FEAT_HS | RM_FEAT_CKSUM | RM_FEAT_STAGE2, true);
        // A download is accepted in this state. RM_CO_LINKED in its place gets RM_DL_REFUSED.
        gen()[RM_GEN_CO_STATUS] = RM_CO_ACTIVE;
        module_versions(0x112, "2.10", "1.3");
        ASSERT_EQ(con_open(e, CON_ID_REGS), 0);
        // Created last, after the set-up calls, and dropped early in TearDown, before the element
        // is released.
        clock = std::make_unique<testclock::manual>();
        // Lines logged during set-up must not satisfy a test's search of the log.
        testlog::clear();
    }

    // Closes first, then frees the loader, then releases the element, and leaves the kit itself to
    // the base class at the end. The loader pointer is cleared before the release so that nothing
    // later sees the freed block.
    void TearDown() override
    {
        con_close();
        clock.reset();
        if (e->loader) {
            freeLoader(e->loader);
            e->loader = nullptr;
        }
        slot spare{};
        rm_elements::release(e, &spare.me, probed);
        nsk_dnload_force(0);
        std::error_code ec;
        // The error_code form does not throw, so a directory that cannot be removed does not keep
        // the base TearDown from running.
        std::filesystem::remove_all(dir, ec);
        KitTest::TearDown();
    }

    uint8_t *gen() { return e->pmem->bank + RM_IMG_GEN_STATUS; }

    // Sets what the module claims to run. The FPGA word is big-endian and sits with the
    // application text in the general status image, while the boot text has its own place in the
    // slot's memory. Each text field is zeroed first, so a shorter text leaves no tail of a longer
    // one. The texts are copied by strlen and must fit their fields.
    void module_versions(uint32_t fpga, const char *app, const char *boot)
    {
        put_be32(gen() + RM_GEN_FPGA_WORD, fpga);
        memset(gen() + RM_GEN_APP_TEXT, 0, RM_GEN_APP_TEXT_SIZE);
        memcpy(gen() + RM_GEN_APP_TEXT, app, strlen(app));
        memset(get_rm(e) + RM_BOOT_TEXT, 0, RM_BOOT_TEXT_SIZE);
        memcpy(get_rm(e) + RM_BOOT_TEXT, boot, strlen(boot));
    }

    // The path is the same for each package of a test, so two packages cannot exist side by side.
    std::string package(const std::vector<pkg::record> &records)
    {
        std::string path = dir + "/nsk.rev";
        pkg::write(path, pkg::package(records));
        return path;
    }

    // The package of the version line and the members given.
    std::string versioned(const std::string &line, const std::vector<pkg::record> &members)
    {
        // The version line gets its newline here, so callers pass it without one. The FPGA version
        // fills the first eight characters, a blank follows, and a quote parts the application
        // version from the boot version.
        std::vector<pkg::record> records = {{"nskvrsn", pkg::text(line + "\n")}};
        records.insert(records.end(), members.begin(), members.end());
        return package(records);
    }

    // Returns the answer to the start event. The request is checked with EXPECT because ASSERT
    // cannot be used in a function that returns a value.
    int load(const std::string &path)
    {
        EXPECT_EQ(rm_dnload_set_request(e, path.c_str(), ND_REQUEST), 0);
        return rm_dnload_cmd(e, RM_DL_EV_START);
    }

    int tick() { return rm_dnload_check(e); }

    // Ticks until Inactive or `until`; bounded.
    void run(uint8_t until = NSK_ST_INACTIVE)
    {
        // Running out of turns is not reported, so a test must check the state afterwards. The
        // clock does not move in here, so waiting states do not time out.
        for (int i = 0; i < 200 && state() != NSK_ST_INACTIVE && state() != until; i++)
            tick();
    }

    uint8_t state() { return get_rm(e)[RM_DL_STATE]; }
    uint32_t error() { return get_be32(get_rm(e) + RM_DL_ERROR); }
    LoaderReq *req() { return e->loader->req; }
    // The flag in the slot's state, which is checked apart from the number of entries that
    // nsk_list_count gives.
    bool list_held() { return rm_has_state(get_rm(e), RM_STATE_FILE_LIST); }
    bool polling() { return rm_has_state(get_rm(e), RM_STATE_POLLING); }

    std::vector<nd_bytes> frames_of(uint8_t cmd)
    {
        // Byte 1 of a frame is its command. Frames too short to have one are passed over.
        std::vector<nd_bytes> out;
        for (const nd_bytes &f : m->frames)
            if (f.size() > 1 && f[1] == cmd)
                out.push_back(f);
        return out;
    }
    // The commands of the frames the model took, in order.
    std::vector<uint8_t> commands()
    {
        // A frame without a command byte becomes 0 instead of being dropped, so positions here
        // match positions in m->frames.
        std::vector<uint8_t> out;
        for (const nd_bytes &f : m->frames)
            out.push_back(f.size() > 1 ? f[1] : 0);
        return out;
    }
};

// The module without the handshake register.
class NskDnloadNoHandshake : public NskDnloadKit {
protected:
    // The constructor runs before SetUp, which is when the model's JSON is put together.
    NskDnloadNoHandshake() { model_params = R"(, "handshake": 0)"; }
    void SetUp() override
    {
        NskDnloadKit::SetUp();
        // The base SetUp switches the feature on, so it can be cleared only afterwards. The model
        // has lost the register already, and this makes the daemon's side agree.
        rm_set_features(get_rm(e), RM_FEAT_HS, false);
    }
};

// ---- CRC, reply lengths, version line ----------------------------------------------------------

TEST(NskDnloadCrc, Mpeg2CheckValuesOfDaemonAndModel)
{
    // The length 9 leaves out the terminating null, which would change the CRC.
    const char check[] = "123456789";
    EXPECT_EQ(nsk_crc32(NSK_CRC_INIT, reinterpret_cast<const uint8_t *>(check), 9), 0x0376E6E7u);
    EXPECT_EQ(sim_nsk_crc32(reinterpret_cast<const uint8_t *>(check), 9), 0x0376E6E7u);
    // The same 1000 bytes as in the segment test further down, whose frames must carry this CRC.
    nd_bytes b(1000);
    for (size_t i = 0; i < b.size(); i++)
        b[i] = static_cast<uint8_t>(i % 250);
    EXPECT_EQ(nsk_crc32(NSK_CRC_INIT, b.data(), b.size()), 0x3E298B78u);
    // In pieces as the file is read: the same.
    uint32_t c = nsk_crc32(NSK_CRC_INIT, b.data(), 256);
    // 256 + 744 = 1000. The result of the first call is the start value of the second, which works
    // because the register is handed back without a final inversion.
    EXPECT_EQ(nsk_crc32(c, b.data() + 256, 744), 0x3E298B78u);
    EXPECT_EQ(sim_nsk_crc32(b.data(), b.size()), 0x3E298B78u);
}

TEST(NskDnloadCrc, ReplyLengthsOfEveryCommand)
{
    const struct {
        uint8_t cmd;
        int len;
    } cases[] = {{0x40, 9}, {0x41, 7}, {0x42, 13}, {0x43, 7}, {0x44, 5}, {0x45, 5}, {0x46, 5}, {0x60, 10}, {0x30, 5}};
    for (const auto &c : cases)
        EXPECT_EQ(nsk_resp_len(c.cmd), c.len) << std::hex << int(c.cmd);
}

TEST(NskDnloadCrc, GoldenChecksumsOfTheExamples)
{
    // Checks nd_sealed itself, on which the frame comparisons rest. The first sum is 0x2AC. Its
    // low byte 0xAC has the complement 0x53.
    EXPECT_EQ(nd_sealed({0x05, 0x42, 0x03, 0x0D, 0x00, 0x00, 0x03, 0xE8, 0x3E, 0x29, 0x8B, 0x78, 0x00, 0x00, 0x00,
                         0x00}).back(),
              0x53);
    EXPECT_EQ(nd_sealed({0x0A, 0x44, 0x03, 0x01}).back(), 0xAD);
}

TEST(NskDnloadVersions, LineCutIntoItsThreeVersions)
{
    // The application version starts after the ninth character and ends at a quote or a newline,
    // so "2.10\n1.3" has no boot version. The long case keeps 31 of its 40 characters and still
    // finds the boot version behind the quote.
    const struct {
        const char *line;
        const char *fpga, *app, *boot;
    } cases[] = {
        {"00000112 2.10\"1.3\n", "00000112", "2.10", "1.3"},
        {"00000112 2.10\n1.3", "00000112", "2.10", ""},
        {"00000112 2.10", "00000112", "2.10", ""},
        {"0000011", "0000011", "", ""},  // shorter than 9: nothing but the FPGA
        {"00000112", "00000112", "", ""},
        {"", "", "", ""},
        {"00000112 0123456789012345678901234567890123456789\"x", "00000112", "0123456789012345678901234567890", "x"},
    };
    for (const auto &c : cases) {
        nsk_versions v;
        nsk_parse_versions(reinterpret_cast<const uint8_t *>(c.line), static_cast<int>(strlen(c.line)), &v);
        EXPECT_STREQ(v.fpga, c.fpga) << c.line;
        EXPECT_STREQ(v.app, c.app) << c.line;
        EXPECT_STREQ(v.boot, c.boot) << c.line;
    }
}

TEST(NskDnloadVersions, FileCodesOfTheFamily)
{
    // The image under nskimgr shares code 3 with nskboot.bin. The version member has no code, as
    // it is read by the daemon and not sent.
    EXPECT_EQ(nskyv_get_file_code(0, "nskapp.cof"), 1);
    EXPECT_EQ(nskyv_get_file_code(1, "nskfpga.bin"), 2);
    EXPECT_EQ(nskyv_get_file_code(1, "nskboot.bin"), 3);
    EXPECT_EQ(nskyv_get_file_code(1, "nskimgr"), 3);
    EXPECT_EQ(nskyv_get_file_code(1, "nskparm"), 4);
    EXPECT_EQ(nskyv_get_file_code(1, "nskvrsn"), -1);
}

// ---- the list ----------------------------------------------------------------------------------

TEST_F(NskDnloadKit, ListSendsWhatDiffersFromTheModule)
{
    const std::vector<pkg::record> members = {
        {"nskfpga.bin", nd_code(300, 1)}, {"nskapp.cof", nd_code(400, 2)}, {"nskboot.bin", nd_code(200, 3)}};
    // The package stays the same. What the module claims to run and the force setting decide what
    // goes on the list.
    const struct {
        uint32_t module_fpga;
        bool forced;
        int rc;
        int files;
    } cases[] = {
        {0x112, false, RM_DL_NOTHING, 0},
        {0x112, true, RM_DL_OK, 2},   // FPGA and application; the boot stays
        {0x111, false, RM_DL_OK, 2},  // a new FPGA takes the application along
    };
    std::string path = versioned("00000112 2.10\"1.3", members);
    ASSERT_EQ(rm_dnload_set_request(e, path.c_str(), ND_REQUEST), 0);
    for (const auto &c : cases) {
        module_versions(c.module_fpga, "2.10", "1.3");
        nsk_dnload_force(c.forced);
        // The list is rebuilt for one and the same request. The count is 2 in the third case as in
        // the second, so a rebuild replaces the old entries and does not add to them.
        EXPECT_EQ(nsk_build_slot_dnload_list(e), c.rc) << c.module_fpga << " " << c.forced;
        EXPECT_EQ(nsk_list_count(e), c.files) << c.module_fpga << " " << c.forced;
    }
    char text[NSK_VERSION_SIZE];
    // The boot version can be asked for although the boot file is not on the list.
    EXPECT_EQ(nsk_get_file_version(e, "nskboot.bin", text), 0);
    EXPECT_STREQ(text, "1.3");
    EXPECT_EQ(nsk_get_file_version(e, "nskapp.cof", text), 0);
    EXPECT_STREQ(text, "2.10");
}

TEST_F(NskDnloadKit, NothingToSendAnswers4AndStaysInactive)
{
    // The versions agree with the module's, so the application and boot members that this package
    // lacks are not missed.
    std::string path = versioned("00000112 2.10\"1.3", {{"nskfpga.bin", nd_code(300, 1)}});
    // The command itself still answers RM_DL_OK. That there was nothing to do shows in the log and
    // in the state.
    EXPECT_EQ(load(path), RM_DL_OK);
    EXPECT_EQ(state(), NSK_ST_INACTIVE);
    EXPECT_TRUE(testlog::contains("(1.3) No local file update required"));
    EXPECT_TRUE(m->frames.empty());
    EXPECT_FALSE(list_held());
}

TEST_F(NskDnloadKit, ListErrorsAnswer8WithoutAFrame)
{
    const firmware_file bad_name[] = {{"nskvrsn"}, {"../nskapp.cof"}, {nullptr}};
    // Each version line that is present differs from the module's 00000112 and 2.10, so the list
    // has a file to look for and gets as far as the error under test.
    const struct {
        const char *what;
        std::vector<pkg::record> records;
        const firmware_file *files;
    } cases[] = {
        {"no version member", {{"nskapp.cof", nd_code(10, 1)}}, nd_files},
        {"a listed member missing", {{"nskvrsn", pkg::text("00000111 2.10\"1.3\n")}}, nd_files},
        {"a member name climbing out", {{"nskvrsn", pkg::text("00000112 9.99\"1.3\n")}}, bad_name},
        // Four 0xFF bytes leave the register at 0: "no CRC" to the module.
        {"a file whose CRC is 0",
         {{"nskvrsn", pkg::text("00000112 9.99\"1.3\n")}, {"nskapp.cof", {0xFF, 0xFF, 0xFF, 0xFF}}},
         nd_files},
    };
    for (const auto &c : cases) {
        driver.firmware = c.files;
        testlog::clear();
        EXPECT_EQ(load(package(c.records)), RM_DL_LIST_ERROR) << c.what;
        EXPECT_TRUE(testlog::contains("(1.3) File list creation error, download stopped")) << c.what;
        EXPECT_EQ(state(), NSK_ST_INACTIVE) << c.what;
        EXPECT_EQ(nsk_list_count(e), 0) << c.what;
    }
    // No case clears the frames, so this covers all of them at once.
    EXPECT_TRUE(m->frames.empty());
}

TEST_F(NskDnloadKit, RefusedUnlessTheModuleIsACo)
{
    // The FPGA differs from the module's 0x112, so there is work to do and the refusal comes from
    // the module's status alone.
    std::string path = versioned("00000111 2.10\"1.3", {{"nskfpga.bin", nd_code(10, 1)}});
    gen()[RM_GEN_CO_STATUS] = RM_CO_LINKED;
    EXPECT_EQ(load(path), RM_DL_REFUSED);
    EXPECT_EQ(state(), NSK_ST_INACTIVE);
    EXPECT_TRUE(m->frames.empty());
}

// ---- frames ------------------------------------------------------------------------------------

TEST_F(NskDnloadKit, SegmentOf1000BytesAnnouncedWithItsCrcAndSentAsFourPackets)
{
    // With i % 250 the four packets carry the same 250 bytes, so their frames differ only in
    // sequence, packet number and checksum.
    nd_bytes app(1000);
    for (size_t i = 0; i < app.size(); i++)
        app[i] = static_cast<uint8_t>(i % 250);
    std::string path = versioned("00000112 2.11\"1.3", {{"nskapp.cof", app}});
    EXPECT_EQ(load(path), RM_DL_OK);
    // Starting sends nothing yet. It builds the list, stops the polling and leaves the first frame
    // to the next tick.
    EXPECT_EQ(state(), NSK_ST_PREPARE);
    EXPECT_TRUE(list_held());
    EXPECT_FALSE(polling());
    run();
    EXPECT_EQ(error(), 0u);
    EXPECT_EQ(req()->status, LOADER_COMPLETED);

    std::vector<nd_bytes> prepare = frames_of(NSK_CMD_PREPARE);
    ASSERT_EQ(prepare.size(), 1u);
    // The record of the file: its code 1, the application version at 4, the FPGA version at 36,
    // then the CRC at 68 and the size at 72, both big-endian. Bytes not set here must be zero.
    nd_bytes rec(NSK_REC_SIZE);
    rec[0] = 1;
    rec[1] = 'J';
    memcpy(rec.data() + 4, "2.11", 4);
    memcpy(rec.data() + 36, "00000112", 8);
    put_be32(rec.data() + 68, 0x3E298B78);
    put_be32(rec.data() + 72, 1000);
    // The length byte counts what follows it, checksum included: one byte, the record and the
    // checksum.
    nd_bytes body = {prepare[0][0], 0x40, 0x03, 1 + NSK_REC_SIZE + 1, 0};
    body.insert(body.end(), rec.begin(), rec.end());
    EXPECT_EQ(prepare[0], nd_sealed(body));

    std::vector<nd_bytes> seg = frames_of(NSK_CMD_START_SEGMENT);
    ASSERT_EQ(seg.size(), 1u);
    // The first byte is the sequence number. It is taken from the frame itself, and the frames
    // after it must count on from it. The length 0x3E8 is 1000, followed by the CRC known from
    // above.
    EXPECT_EQ(seg[0], nd_sealed({seg[0][0], 0x42, 0x03, 0x0D, 0x00, 0x00, 0x03, 0xE8, 0x3E, 0x29, 0x8B, 0x78, 0x00,
                                 0x00, 0x00, 0x00}));
    std::vector<nd_bytes> code = frames_of(NSK_CMD_CODE);
    ASSERT_EQ(code.size(), 4u);
    for (size_t k = 0; k < code.size(); k++) {
        // 0xFC is 252: the packet number, 250 bytes of code and the checksum. Packet numbers start
        // at 1.
        nd_bytes f = {static_cast<uint8_t>(seg[0][0] + 1 + k), 0x43, 0x03, 0xFC, static_cast<uint8_t>(k + 1)};
        f.insert(f.end(), app.begin() + static_cast<long>(250 * k), app.begin() + static_cast<long>(250 * (k + 1)));
        EXPECT_EQ(code[k], nd_sealed(f)) << k;
    }
    std::vector<nd_bytes> end = frames_of(NSK_CMD_END_SEGMENT);
    ASSERT_EQ(end.size(), 1u);
    // Four packets lie between, so this is the fifth frame after the start of the segment.
    EXPECT_EQ(end[0], nd_sealed({static_cast<uint8_t>(seg[0][0] + 5), 0x44, 0x03, 0x01}));
    // 'D' after the file's last segment: end file, no new segment.
    std::vector<uint8_t> cmds = commands();
    auto talk = std::find(cmds.begin(), cmds.end(), NSK_CMD_TALK);
    ASSERT_NE(talk, cmds.end());
    ASSERT_NE(talk + 1, cmds.end());
    EXPECT_EQ(*(talk + 1), NSK_CMD_END_FILE);
    EXPECT_EQ(frames_of(NSK_CMD_END_FILE)[0], nd_sealed({frames_of(NSK_CMD_END_FILE)[0][0], 0x45, 0x03, 0x02, 0x01}));
    ASSERT_EQ(d->loaded.size(), 1u);
    EXPECT_EQ(d->loaded[0].data, app);
    // Only the application: reset kind 7, the module's reset code 29.
    std::vector<nd_bytes> resets = frames_of(RM_CMD_RESET);
    ASSERT_EQ(resets.size(), 1u);
    EXPECT_EQ(resets[0][4], 29);
}

TEST_F(NskDnloadKit, TwoFilesLoadedWholeThenTheModuleResetWith27)
{
    // Only the FPGA differs, and the application goes along although its version is the same.
    module_versions(0x111, "2.10", "1.3");
    nd_bytes fpga = nd_code(2600, 11), app = nd_code(1500, 23);
    std::string path = versioned("00000112 2.10\"1.3", {{"nskfpga.bin", fpga}, {"nskapp.cof", app}});
    EXPECT_EQ(load(path), RM_DL_OK);
    run();
    EXPECT_EQ(state(), NSK_ST_INACTIVE);
    EXPECT_EQ(error(), 0u);
    EXPECT_EQ(req()->status, LOADER_COMPLETED);
    // 2600 + 1500 bytes. Nothing may remain at the end.
    EXPECT_EQ(req()->total, 4100u);
    EXPECT_EQ(req()->remaining, 0u);
    EXPECT_EQ(req()->row.Index, ND_REQUEST);
    EXPECT_FALSE(list_held());
    EXPECT_TRUE(polling());
    EXPECT_EQ(nsk_list_count(e), 0);
    ASSERT_EQ(d->loaded.size(), 2u);
    EXPECT_EQ(d->loaded[0].code, NSK_CODE_FPGA);
    EXPECT_EQ(d->loaded[0].data, fpga);
    EXPECT_EQ(d->loaded[1].code, NSK_CODE_APP);
    EXPECT_EQ(d->loaded[1].data, app);
    EXPECT_EQ(d->stops, 0);
    // Segments of 1000: 3 for the FPGA, 2 for the application.
    EXPECT_EQ(frames_of(NSK_CMD_START_SEGMENT).size(), 5u);
    // Each report was queried once, after CALL_ME was handed back.
    EXPECT_EQ(frames_of(NSK_CMD_TALK).size(), 5u + 2u);
    // Five segment reports and two file reports make seven.
    EXPECT_EQ(std::count(m->hs_writes.begin(), m->hs_writes.end(), SIM_RM_HS_CALL_ME), 7);
    std::vector<nd_bytes> resets = frames_of(RM_CMD_RESET);
    ASSERT_EQ(resets.size(), 1u);
    // With the FPGA among the files the reset code is 27, not the 29 of an application alone.
    EXPECT_EQ(resets[0][4], 27);
    EXPECT_TRUE(rm_has_state(get_rm(e), RM_STATE_RESET));
    EXPECT_TRUE(testlog::contains("Nsk_Dnload_Poll_End_File(1.3): Slot download complete"));
    EXPECT_TRUE(testlog::contains("(1.3) File nskfpga.bin done"));
}

// ---- failures ----------------------------------------------------------------------------------

TEST_F(NskDnloadKit, PacketRefusedTwiceIsSentAgain)
{
    std::string path = versioned("00000112 2.11\"1.3", {{"nskapp.cof", nd_code(600, 5)}});
    d->fault_status(NSK_CMD_CODE, 0x21, 2, 2);
    EXPECT_EQ(load(path), RM_DL_OK);
    run();
    EXPECT_EQ(error(), 0u);
    EXPECT_EQ(req()->status, LOADER_COMPLETED);
    // 600 bytes make three packets of 250, 250 and 100, and the two refusals add two repeats.
    EXPECT_EQ(frames_of(NSK_CMD_CODE).size(), 3u + 2u);
    ASSERT_EQ(d->loaded.size(), 1u);
}

TEST_F(NskDnloadKit, PacketRefusedThreeTimesStopsWithError12)
{
    std::string path = versioned("00000112 2.11\"1.3", {{"nskapp.cof", nd_code(600, 5)}});
    d->fault_status(NSK_CMD_CODE, 0x21, 3, 1);
    EXPECT_EQ(load(path), RM_DL_OK);
    run();
    EXPECT_EQ(state(), NSK_ST_INACTIVE);
    EXPECT_EQ(error(), RM_DL_ERR_CODE_PKT);
    EXPECT_EQ(req()->status, LOADER_ABORTED);
    EXPECT_EQ(req()->total, 0u);
    // The same packet three times and then nothing more of the file.
    EXPECT_EQ(frames_of(NSK_CMD_CODE).size(), 3u);
    EXPECT_EQ(d->stops, 1);
    EXPECT_TRUE(testlog::contains("(1.3) code pkt failure - stopping download"));
    EXPECT_TRUE(polling());
    EXPECT_FALSE(list_held());
    EXPECT_TRUE(d->loaded.empty());
}

TEST_F(NskDnloadKit, FpgaWithoutApplicationRefusedAtPrepare)
{
    driver.firmware = nd_fpga_only;
    std::string path = versioned("00000111 2.10\"1.3", {{"nskfpga.bin", nd_code(100, 1)}});
    // The list itself is valid, so the start succeeds. The refusal comes with the first tick, and
    // a stop is the only frame sent.
    EXPECT_EQ(load(path), RM_DL_OK);
    EXPECT_EQ(tick(), RM_DL_OK);  // back in Inactive
    EXPECT_EQ(state(), NSK_ST_INACTIVE);
    EXPECT_TRUE(testlog::contains("Not allowed to download FPGA w/o APP file"));
    EXPECT_EQ(commands(), std::vector<uint8_t>{NSK_CMD_STOP});
    EXPECT_EQ(req()->status, LOADER_ABORTED);
}

TEST_F(NskDnloadKit, StopDuringPrepareGoesThroughStopping)
{
    std::string path = versioned("00000112 2.11\"1.3", {{"nskapp.cof", nd_code(100, 1)}});
    EXPECT_EQ(load(path), RM_DL_OK);
    EXPECT_EQ(rm_dnload_cmd(e, RM_DL_EV_STOP), RM_DL_OK);
    EXPECT_EQ(state(), NSK_ST_STOPPING);
    // The stop event only changes the state. The stop frame goes out with the next tick.
    EXPECT_TRUE(m->frames.empty());
    tick();
    EXPECT_EQ(state(), NSK_ST_INACTIVE);
    EXPECT_EQ(commands(), std::vector<uint8_t>{NSK_CMD_STOP});
    EXPECT_FALSE(list_held());
    EXPECT_TRUE(polling());
}

TEST_F(NskDnloadKit, ModuleFaultsStopTheDownload)
{
    std::string path = versioned("00000112 2.11\"1.3", {{"nskapp.cof", nd_code(700, 9)}});
    // One fault per row, each hitting another step of the same download of 700 bytes.
    const struct {
        const char *what;
        void (*fault)(sim_nsk_dnload &);
        const char *line;
    } cases[] = {
        {"prepare refused", [](sim_nsk_dnload &x) { x.fault_status(NSK_CMD_PREPARE, 1, 1); }, "nsk_dnload_message"},
        {"maximum segment 0", [](sim_nsk_dnload &x) { x.max_segment = 0; },
         "(1.3) bad maximum segment size 0, stopping download"},
        {"wrong letter", [](sim_nsk_dnload &x) { x.fault_letter('X'); },
         "(1.3) Error retrieving End Segment status, stopping download"},
        {"start segment refused", [](sim_nsk_dnload &x) { x.fault_status(NSK_CMD_START_SEGMENT, 2, 1); },
         "nsk_dnload_message"},
        {"prepare unanswered", [](sim_nsk_dnload &x) { x.fault_silent(1); }, ""},
    };
    for (const auto &c : cases) {
        *d = sim_nsk_dnload{};
        // The responder has just been reset by assignment in place, so d stays valid, earlier
        // faults are gone, and loaded files and stops count from zero for each case.
        c.fault(*d);
        m->frames.clear();
        testlog::clear();
        EXPECT_EQ(load(path), RM_DL_OK) << c.what;
        run();
        EXPECT_EQ(state(), NSK_ST_INACTIVE) << c.what;
        EXPECT_EQ(req()->status, LOADER_ABORTED) << c.what;
        EXPECT_EQ(d->stops, 1) << c.what;
        EXPECT_TRUE(testlog::contains(c.line)) << c.what;
        EXPECT_TRUE(d->loaded.empty()) << c.what;
        EXPECT_TRUE(frames_of(RM_CMD_RESET).empty()) << c.what;
    }
}

TEST_F(NskDnloadKit, NoCallMeFor20SecondsStopsWithError14)
{
    std::string path = versioned("00000112 2.11\"1.3", {{"nskapp.cof", nd_code(300, 4)}});
    d->fault_no_call_me(true);
    EXPECT_EQ(load(path), RM_DL_OK);
    run(NSK_ST_POLL_END_SEGMENT);
    ASSERT_EQ(state(), NSK_ST_POLL_END_SEGMENT);
    // Waiting ticks answer 0 and leave the state alone.
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(tick(), 0);
    // At exactly 20 seconds the wait still holds. It ends when more than 20 have passed, here at
    // 21.
    clock->advance_ms(20000);
    tick();
    EXPECT_EQ(state(), NSK_ST_POLL_END_SEGMENT);  // not yet past the second
    EXPECT_TRUE(frames_of(NSK_CMD_TALK).empty());
    clock->advance_ms(1000);
    tick();
    EXPECT_EQ(state(), NSK_ST_INACTIVE);
    EXPECT_EQ(error(), RM_DL_ERR_FINISH_TIMEOUT);
    EXPECT_EQ(d->stops, 1);
    EXPECT_TRUE(testlog::contains("(1.3) End Segment timeout, stopping download"));
}

TEST_F(NskDnloadKit, NoCallMeFor80SecondsAfterEndFileStopsWithError14)
{
    std::string path = versioned("00000112 2.11\"1.3", {{"nskapp.cof", nd_code(300, 4)}});
    EXPECT_EQ(load(path), RM_DL_OK);
    run(NSK_ST_POLL_END_FILE);
    ASSERT_EQ(state(), NSK_ST_POLL_END_FILE);
    // The file's report never comes.
    d->fault_no_call_me(true);
    // The report may have been raised before the fault was set, so the one already waiting and its
    // CALL_ME bit are taken back as well.
    d->ready = false;
    m->regs[SIM_RM_HANDSHAKE] &= static_cast<uint8_t>(~SIM_RM_HS_CALL_ME);
    // The segment's report has been queried by now, so the count is compared before and after
    // instead of with zero.
    size_t talks = frames_of(NSK_CMD_TALK).size();
    // As with the segment, the limit itself is still inside the wait and one second more ends it.
    clock->advance_ms(80000);
    EXPECT_EQ(tick(), 0);
    EXPECT_EQ(state(), NSK_ST_POLL_END_FILE);
    clock->advance_ms(1000);
    tick();
    EXPECT_EQ(state(), NSK_ST_INACTIVE);
    EXPECT_EQ(error(), RM_DL_ERR_FINISH_TIMEOUT);
    EXPECT_EQ(frames_of(NSK_CMD_TALK).size(), talks);
    EXPECT_TRUE(testlog::contains("nsk_err(1.3): End File CALL_ME timeout, stopping download"));
    EXPECT_TRUE(frames_of(RM_CMD_RESET).empty());
}

// A next file the module will not start ends the load as stopped: no reset,
// no completion.
TEST_F(NskDnloadKit, NextFileRefusedStopsWithoutReset)
{
    module_versions(0x111, "2.10", "1.3");
    std::string path =
        versioned("00000112 2.10\"1.3", {{"nskfpga.bin", nd_code(500, 1)}, {"nskapp.cof", nd_code(500, 2)}});
    EXPECT_EQ(load(path), RM_DL_OK);
    run(NSK_ST_POLL_END_FILE);
    ASSERT_EQ(state(), NSK_ST_POLL_END_FILE);
    // Set only after the FPGA has been sent, so that the refusal meets the application. The FPGA
    // then stays as the one loaded file.
    d->fault_status(NSK_CMD_START_FILE, 1, 1);
    run();
    EXPECT_EQ(state(), NSK_ST_INACTIVE);
    EXPECT_EQ(req()->status, LOADER_ABORTED);
    EXPECT_EQ(d->stops, 1);
    ASSERT_EQ(d->loaded.size(), 1u);
    EXPECT_TRUE(frames_of(RM_CMD_RESET).empty());
    EXPECT_FALSE(testlog::contains("Slot download complete"));
}

// Without the handshake the status is asked at every tick, and the first
// answer counts.
TEST_F(NskDnloadNoHandshake, StatusQueriedAtEveryTick)
{
    // 1200 bytes make two segments, so the query without a handshake is also used between
    // segments.
    nd_bytes app = nd_code(1200, 6);
    std::string path = versioned("00000112 2.11\"1.3", {{"nskapp.cof", app}});
    EXPECT_EQ(load(path), RM_DL_OK);
    run();
    EXPECT_EQ(error(), 0u);
    EXPECT_EQ(req()->status, LOADER_COMPLETED);
    ASSERT_EQ(d->loaded.size(), 1u);
    EXPECT_EQ(d->loaded[0].data, app);
    EXPECT_TRUE(m->hs_writes.empty());
}

}  // namespace
