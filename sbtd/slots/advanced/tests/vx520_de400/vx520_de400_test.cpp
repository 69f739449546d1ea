// The Fibre Channel module's driver in process against its model: the
// module in slot 4 of the kit's sbt chassis.  The CDR transfers are read
// back from the kit's transaction log, the CDR registers from the model.
#include "sbtd/slots/advanced/vx520_de400.h"

#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/lldriver.h"
#include "sbtd/core/poller.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/ro_tree_lock.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/csl/codes.h"
#include "sbtd/csl/csl.h"
#include "sbtd/csl/tests/events/ring_helpers.h"
#include "sbtd/csl/writeq.h"
#include "sbtd/firmware/loader.h"
#include "sbtd/firmware/tests/package_writer.h"
#include "simhw/control.h"
#include "simhw/modules/vx520_de400.h"
#include "simhw/slots.h"
#include "sbtd/slots/tests/module_kit.h"
#include "kit_fixture.h"
#include "testclock.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int32_t DE_SLOT = 4;
constexpr uint32_t DE_ADDR = 0x23;  // the controller of slot 4
constexpr uint32_t R_CHILD = 4, R_LEDS = 202, R_CDR_ADDR = 207, R_CDR_LEN = 208, R_CDR_BUS = 209;
constexpr int32_t OFF = 2, ON = 3, STOP = 2, START = 3;

struct de_write {
    uint32_t dev;
    int32_t offset;
    std::vector<uint8_t> bytes;
    bool operator==(const de_write &o) const { return dev == o.dev && offset == o.offset && bytes == o.bytes; }
};

// An SFP in port 2's cage.
const std::string SFP2 = R"(, "pluggables": [)" + kit_sfp(2) + "]";

class De400 : public ModuleKitTest<sim_de400_block, sim_de400_of> {
protected:
    void start(const std::string &params = "", const std::string &slot_extra = "")
    {
        start_module(DE_SLOT, 541, "vx520_de400", params, slot_extra);
    }

    // The writes to the module's register file and its 0x59 window, in order.
    std::vector<de_write> writes()
    {
        std::vector<de_write> out;
        for (const sim_log_entry &e : sim_log())
            if (e.kind == 'I' && (e.flags & I2C_F_WRITE) && e.result > 0 && (e.dev == DE_ADDR || e.dev == 0x59))
                out.push_back({e.dev, e.offset, e.bytes});
        return out;
    }

    std::vector<uint8_t> cdr(uint32_t from, uint32_t n) { return {m->cdr.begin() + from, m->cdr.begin() + from + n}; }

    // A set from an RPC thread, whose refusal texts reach the caller.
    int rpc_set(csl_set_int_fn fn, int32_t n, int32_t value, int set_op)
    {
        mark_poller_thread(false);
        int rc = fn(port(n), value, set_op);
        mark_poller_thread(true);
        return rc;
    }
};

TEST_F(De400, CheckerTicksAndDurationLimitsFollowTheLineRate)
{
    start();
    const struct {
        int32_t proto;
        int32_t max;
        std::vector<uint8_t> ticks_60s;
    } cases[] = {
        {57, 4139, {0x03, 0xB5, 0xF2, 0xF3, 0x60}},
        {56, 8278, {0x01, 0xDA, 0xF9, 0x79, 0xB0}},
        {45, 16557, {0x00, 0xED, 0x7C, 0xBC, 0xD8}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.proto);
        ASSERT_EQ(ops(1)->setProto(port(1), c.proto, SET_OP_COMMIT), 0);
        poll_system();
        EXPECT_EQ(get(ops(1)->getProto, 1), c.proto);
        EXPECT_EQ(read(ops(1)->getPrbsCheckDurationMax, 1), -1) << "no duration stored";
        EXPECT_EQ(ops(1)->setPrbsCheckDuration(port(1), c.max + 1, SET_OP_CHECK), -1);
        ASSERT_EQ(ops(1)->setPrbsCheckDuration(port(1), 60, SET_OP_COMMIT), 0);
        EXPECT_EQ(read(ops(1)->getPrbsCheckDurationMax, 1), c.max);
        ASSERT_EQ(ops(1)->setPrbsCheckAction(port(1), START, SET_OP_COMMIT), 0);
        EXPECT_EQ(cdr(66, 5), c.ticks_60s);
        ASSERT_EQ(ops(1)->setPrbsCheckAction(port(1), STOP, SET_OP_COMMIT), 0);
        ASSERT_EQ(ops(1)->setPrbsCheckDuration(port(1), 0, SET_OP_COMMIT), 0);
    }
}

TEST_F(De400, RateChangeGoesThroughTheCdrProxyBus)
{
    start();
    sim_log_clear();
    ASSERT_EQ(ops(2)->setProto(port(2), 56, SET_OP_COMMIT), 0);
    EXPECT_EQ(cdr(35, 3), (std::vector<uint8_t>{0xE0, 0xC0, 0xC0}));
    // The CDR bus and window writes as "register=byte" (LEN and ADDR may
    // share a transfer) once the path is open (the connection layer closes
    // it lazily, when another opens).
    std::vector<std::string> seen;
    bool open = false, closed = false;
    for (const de_write &x : writes()) {
        for (size_t i = 0; i < x.bytes.size(); i++) {
            int32_t reg = x.offset + static_cast<int32_t>(x.dev == DE_ADDR ? i : 0);
            uint8_t v = x.bytes[i];
            if (x.dev == DE_ADDR && reg == static_cast<int32_t>(R_CHILD)) {
                open = open || v == 26;
                closed = open && v != 26;
                continue;
            }
            if (!open || closed ||
                (x.dev == DE_ADDR && (reg < static_cast<int32_t>(R_CDR_ADDR) || reg > static_cast<int32_t>(R_CDR_BUS))))
                continue;
            if (x.dev == DE_ADDR && reg == static_cast<int32_t>(R_CDR_BUS))
                v &= 0x7F;  // the grant is the module's
            char item[24];
            snprintf(item, sizeof item, "%s%02x=%02x", x.dev == 0x59 ? "w" : "r", static_cast<unsigned>(reg), v);
            seen.emplace_back(item);
        }
    }
    // CDR 35 first: request, length 1, address 0x47, the byte, GO_B and GO_A, release.
    std::vector<std::string> first(seen.begin(), seen.begin() + std::min<size_t>(seen.size(), 6));
    std::sort(first.begin() + 1, first.begin() + std::min<size_t>(first.size(), 3));
    EXPECT_EQ(first, (std::vector<std::string>{"rd1=40", "rcf=47", "rd0=01", "w47=e0", "rd1=49", "rd1=00"}));
    poll_system();
    EXPECT_EQ(get(ops(2)->getProto, 2), 56);
    EXPECT_EQ(get(ops(2)->getProto, 2, GET_OP_DEFAULT), 57);
}

TEST_F(De400, PrbsStartsAreRefusedUnlessThePairIsNormal)
{
    start();
    ASSERT_EQ(ops(1)->setLoopback(port(1), ON, SET_OP_COMMIT), 0);
    EXPECT_EQ(m->cdr[23], 0xD8);
    EXPECT_EQ(get(ops(1)->getLoopback, 1), ON);
    for (int op : {SET_OP_CHECK, SET_OP_CACHE, SET_OP_COMMIT}) {
        SCOPED_TRACE(op);
        port(2)->msg.len = 0;
        if (port(2)->msg.buf)
            port(2)->msg.buf[0] = '\0';
        EXPECT_EQ(rpc_set(ops(2)->setPrbsCheckAction, 2, START, op), -95);
        EXPECT_EQ(module_msg_of(port(2)), "Loopback is ON.\n");
    }
    ASSERT_EQ(ops(1)->setLoopback(port(1), OFF, SET_OP_COMMIT), 0);

    ASSERT_EQ(ops(2)->setPrbsCheckPatternIndex(port(2), 8, SET_OP_COMMIT), 0);
    ASSERT_EQ(ops(2)->setPrbsCheckAction(port(2), START, SET_OP_COMMIT), 0);
    EXPECT_EQ(cdr(29, 4), (std::vector<uint8_t>{0xD0, 0x20, 0x40, 0x40}));
    EXPECT_EQ(m->cdr[23], 0x18);
    EXPECT_EQ(m->cdr[82], 0x56) << "code 6, enabled, untimed";
    poll_system();
    EXPECT_EQ(get(ops(2)->getPrbsCheckAction, 2), START);
    EXPECT_EQ(get(ops(1)->getPrbsCheckAction, 1), STOP);
    EXPECT_EQ(get(ops(2)->getPrbsCheckPatternIndex, 2), 8);
    EXPECT_EQ(rpc_set(ops(1)->setPrbsGenAction, 1, START, SET_OP_CHECK), -95);
    EXPECT_EQ(module_msg_of(port(1)), "Pattern Generator/Checker is already ON.\n");
    EXPECT_EQ(rpc_set(ops(1)->setLoopback, 1, ON, SET_OP_CHECK), -95);
    EXPECT_NE(module_msg_of(port(1)).find("Pattern Generator/Checker is ON.\n"), std::string::npos);

    ASSERT_EQ(ops(2)->setPrbsCheckAction(port(2), STOP, SET_OP_COMMIT), 0);
    EXPECT_EQ(cdr(29, 4), (std::vector<uint8_t>{0xD0, 0xD0, 0xC0, 0xC0}));
    EXPECT_EQ(m->cdr[23], 0xF8);
    EXPECT_EQ(m->cdr[82], 0x00);

    ASSERT_EQ(ops(1)->setPrbsGenAction(port(1), START, SET_OP_COMMIT), 0);
    EXPECT_EQ(cdr(29, 4), (std::vector<uint8_t>{0x20, 0xD0, 0x40, 0x40}));
    EXPECT_EQ(m->cdr[23], 0xC8);
    EXPECT_EQ(m->cdr[98], 0x10);
    poll_system();
    EXPECT_EQ(get(ops(1)->getPrbsGenAction, 1, GET_OP_OPER), START);
    EXPECT_EQ(read(ops(1)->getPrbsGenStatus, 1), 4);
    EXPECT_EQ(read(ops(2)->getPrbsGenStatus, 2), 3);
}

TEST_F(De400, TimedCheckerProgressAndTheExpiredRestart)
{
    start();
    ASSERT_EQ(ops(1)->setPrbsCheckDuration(port(1), 60, SET_OP_COMMIT), 0);
    ASSERT_EQ(ops(1)->setPrbsCheckAction(port(1), START, SET_OP_COMMIT), 0);
    poll_system();
    EXPECT_EQ(get(ops(1)->getPrbsCheckAction, 1), STOP) << "elapsed count still 0";
    EXPECT_EQ(read(ops(1)->getPrbsCheckProgress, 1), 0);

    // The count stands at 0 with the mode back to normal: the next start
    // clears the checker first.
    ASSERT_EQ(ops(1)->setLoopback(port(1), OFF, SET_OP_COMMIT), 0);
    poll_system();
    testlog::clear();
    ASSERT_EQ(ops(1)->setPrbsCheckAction(port(1), START, SET_OP_COMMIT), 0);
    EXPECT_TRUE(testlog::contains("timer expired, restarting checker"));

    m->ticks_per_read = 265625000ull * 7;  // seven seconds at 4GFC
    poll_system();
    EXPECT_EQ(get(ops(1)->getPrbsCheckAction, 1), START);
    EXPECT_EQ(read(ops(1)->getPrbsCheckProgress, 1), 7);
    m->cdr[84] = 0x11;
    poll_system();
    EXPECT_EQ(read(ops(1)->getPrbsCheckStatus, 1), 3);
    EXPECT_EQ(rpc_set(ops(1)->setPrbsCheckDuration, 1, 30, SET_OP_CHECK), -96);
    EXPECT_EQ(module_msg_of(port(1)), "Checker is ON. Stop Checker before modifying Duration.\n");
    m->cdr[78] = 0xFF, m->cdr[79] = 0xFF, m->cdr[80] = 0xFF, m->cdr[81] = 0xFF;
    poll_system();
    EXPECT_EQ(read(ops(1)->getPrbsCheckErrors, 1), -2);
}

TEST_F(De400, DownloadRunsOnTheNextPoll)
{
    start();
    std::string path = testing::TempDir() + "de400-" + std::to_string(getpid()) + ".rev";
    pkg::bytes image(600);
    for (size_t i = 0; i < image.size(); i++)
        image[i] = static_cast<uint8_t>(i * 7 + 1);
    pkg::write(path, pkg::package({{.name = "de400", .data = image}}));

    SysFirmware row{};
    row.Index = 2;
    snprintf(row.Filename, sizeof row.Filename, "%s", path.c_str());
    const ElementOps *eo = s->ops;
    // The loader row as the loader table shows it.
    auto session = [&] {
        SysLoaderRow r{};
        EXPECT_EQ(loader_get_sess_struct(s, &r), 0);
        return r;
    };
    ASSERT_NE(s->loader, nullptr);
    EXPECT_EQ(s->loader->req->status, LOADER_IDLE);
    EXPECT_EQ(eo->loader_cmd(s, LOADER_CMD_SWAP_PRIMARY, &row, SET_OP_COMMIT), -1);
    // Nothing to stop: the stop is refused, not answered done.
    EXPECT_EQ(eo->loader_cmd(s, LOADER_CMD_STOP, nullptr, SET_OP_CHECK), CSL_REFUSED);
    EXPECT_EQ(eo->loader_cmd(s, LOADER_CMD_STOP, nullptr, SET_OP_COMMIT), CSL_REFUSED);
    EXPECT_EQ(eo->loader_cmd(s, LOADER_CMD_DNLOAD, &row, SET_OP_CHECK), 0);
    ASSERT_EQ(eo->loader_cmd(s, LOADER_CMD_DNLOAD, &row, SET_OP_COMMIT), 0);
    EXPECT_EQ(m->fc->chunk_writes, 0) << "the command only records the file";
    // A second load before the first has started replaces nothing.
    SysFirmware other = row;
    other.Index = 3;
    testlog::clear();
    mark_poller_thread(false);  // asked from an RPC thread, whose caller is told why
    EXPECT_EQ(eo->loader_cmd(s, LOADER_CMD_DNLOAD, &other, SET_OP_CHECK), -1);
    mark_poller_thread(true);
    EXPECT_NE(nullptr, s->msg.buf && strstr(s->msg.buf, "already loading") ? s->msg.buf : nullptr);
    elem_msg_free(s);
    EXPECT_EQ(eo->loader_cmd(s, LOADER_CMD_DNLOAD, &other, SET_OP_COMMIT), -1);
    EXPECT_TRUE(testlog::contains("already loading!"));
    EXPECT_EQ(s->loader->req->row.Index, 2u);
    poll_system();
    EXPECT_GT(m->fc->chunk_writes, 0);
    // A load runs in pieces of about half a second of a poll, each at least
    // one erase or chunk: a slow machine takes a few more polls.
    for (int polls = 0; s->loader->req->status == LOADER_TRANSFERRING && polls < 100; polls++)
        poll_system();
    EXPECT_EQ(s->loader->req->status, LOADER_COMPLETED);
    EXPECT_EQ(session().Progress, 100u) << "a load done reads complete at 100 %";
    EXPECT_EQ(session().FileId, 2u);
    EXPECT_FALSE(m->fc->in_loader) << "the main FPGA runs again";
    int writes_after = m->fc->chunk_writes;
    poll_system();
    EXPECT_EQ(m->fc->chunk_writes, writes_after) << "one load per command";
    remove(path.c_str());

    testlog::clear();
    snprintf(row.Filename, sizeof row.Filename, "%s", (path + ".missing").c_str());
    ASSERT_EQ(eo->loader_cmd(s, LOADER_CMD_DNLOAD, &row, SET_OP_COMMIT), 0);
    poll_system();
    EXPECT_EQ(s->loader->req->status, LOADER_ABORTED);
    EXPECT_NE(session().Progress, 100u);
    EXPECT_TRUE(testlog::contains("cannot open"));

    // A stop of a load committed and not yet started: it never starts.
    ASSERT_EQ(eo->loader_cmd(s, LOADER_CMD_DNLOAD, &row, SET_OP_COMMIT), 0);
    EXPECT_EQ(eo->loader_cmd(s, LOADER_CMD_STOP, nullptr, SET_OP_CHECK), 0);
    EXPECT_EQ(eo->loader_cmd(s, LOADER_CMD_STOP, nullptr, SET_OP_COMMIT), 0);
    EXPECT_EQ(s->loader->req->status, LOADER_ABORTED);
    testlog::clear();
    poll_system();
    EXPECT_FALSE(testlog::contains("cannot open")) << "the stopped load started";
    EXPECT_EQ(session().Progress, 0u);
}

// While a load has the card answer as its loader, nothing of a setting
// reaches the card: a job queued before the load began is not written,
// and a client's setting is refused with a text.  Once the card runs its
// main FPGA again the same setting goes through.
TEST_F(De400, SettingsAreRefusedWhileTheCardAnswersAsItsLoader)
{
    start();
    testclock::manual clock;
    m->fc->tick_clock = true;  // a piece of the load ends after 500 reads
    const std::string path = testing::TempDir() + "de400-held-" + std::to_string(getpid()) + ".rev";
    pkg::bytes image(100000);  // two sectors of the image slot
    for (size_t i = 0; i < image.size(); i++)
        image[i] = static_cast<uint8_t>(i * 11 + i / 256);
    pkg::write(path, pkg::package({{.name = "de400", .data = image}}));
    SysFirmware row{};
    row.Index = 2;
    snprintf(row.Filename, sizeof row.Filename, "%s", path.c_str());

    const uint32_t loopback = find_csl_from_name("tqsTorvPortLoopback");
    location at;
    loc_atoi(&at, "1.4.2");
    // A client's setting, from an RPC thread.
    auto set = [&](int32_t value, std::string *text) {
        sbuf msg{};
        int r;
        mark_poller_thread(false);
        {
            ro_tree_write_locked hold;
            r = csl_integer_set(&at, loopback, value, SET_OP_COMMIT, &msg);
        }
        mark_poller_thread(true);
        *text = msg.buf ? msg.buf : "";
        sbfree(&msg);
        return r;
    };
    publish_copy();
    std::string text;
    ASSERT_EQ(s->ops->loader_cmd(s, LOADER_CMD_DNLOAD, &row, SET_OP_COMMIT), 0);
    poll_system();
    ASSERT_EQ(s->loader->req->status, LOADER_TRANSFERRING);
    ASSERT_TRUE(m->fc->in_loader);
    // Checked on the copy of the pass before the load: queued, and its
    // job runs while the card answers as its loader.
    ASSERT_EQ(set(ON, &text), 0) << text;
    sim_log_clear();
    testlog::clear();
    process_writeq();
    EXPECT_TRUE(writes().empty()) << writes().size() << " writes into the loader";
    EXPECT_TRUE(testlog::contains("1.4.2: slot is loading, tqsTorvPortLoopback not written\n"));

    publish_copy();
    EXPECT_EQ(set(ON, &text), CSL_REFUSED_NOW);
    EXPECT_NE(text.find("Slot is loading, setting refused until the load has ended."), std::string::npos) << text;
    process_writeq();
    EXPECT_TRUE(writes().empty());

    for (int polls = 0; s->loader->req->status == LOADER_TRANSFERRING && polls < 1000; polls++)
        poll_system();
    EXPECT_EQ(s->loader->req->status, LOADER_COMPLETED);
    EXPECT_FALSE(m->fc->in_loader);
    remove(path.c_str());
    publish_copy();
    EXPECT_EQ(set(ON, &text), 0) << text;
    process_writeq();
    poll_system();
    EXPECT_EQ(get(ops(2)->getLoopback, 2, GET_OP_OPER), ON);
}

// A package of `size` bytes for the card, its loader row's firmware row.
SysFirmware de_package(const char *name, size_t size)
{
    const std::string path = testing::TempDir() + name + std::to_string(getpid()) + ".rev";
    pkg::bytes image(size);
    for (size_t i = 0; i < image.size(); i++)
        image[i] = static_cast<uint8_t>(i * 13 + i / 256);
    pkg::write(path, pkg::package({{.name = "de400", .data = image}}));
    SysFirmware row{};
    row.Index = 2;
    snprintf(row.Filename, sizeof row.Filename, "%s", path.c_str());
    return row;
}

// Was: a module put into the slot while the card's load ran took a piece
// of the loader's flash commands (a fresh 662 read 02 in its register 195).
// The load now looks at the card before every piece and stops before
// anything is written; the slot then plugs in as the new module.
TEST_F(De400, AModulePutInDuringALoadStopsItBeforeAnythingIsWritten)
{
    start();
    testclock::manual clock;
    m->fc->tick_clock = true;  // a piece of the load ends after 500 reads
    const SysFirmware row = de_package("de400-swapped-", 100000);
    ASSERT_EQ(s->ops->loader_cmd(s, LOADER_CMD_DNLOAD, const_cast<SysFirmware *>(&row), SET_OP_COMMIT), 0);
    poll_system();
    ASSERT_EQ(s->loader->req->status, LOADER_TRANSFERRING);
    ASSERT_TRUE(m->fc->in_loader);

    const std::string reply = sim_control_request(R"({"op": "swap", "slot": 4, "board_id": 662, "revision": 1})");
    ASSERT_EQ(reply.find("error"), std::string::npos) << reply;
    const double cookie = ringtest::current();
    sim_log_clear();
    testlog::clear();
    poll_system();
    for (const de_write &w : writes())
        ADD_FAILURE() << "written into the module put in: " << w.dev << " " << w.offset << " " << w.bytes.size();
    EXPECT_EQ(s->loader->req->status, LOADER_ABORTED);
    EXPECT_TRUE(testlog::contains("1.4: the card no longer answers as its loader: load stopped\n"));
    remove(row.Filename);

    for (int polls = 0; polls < 5; polls++) {
        poll_system();
        s = slot_at(DE_SLOT);
        if (s && to_slot(s)->row && to_slot(s)->row->driver != &vx520_de400_driver)
            break;
    }
    ASSERT_NE(s, nullptr);
    ASSERT_NE(to_slot(s)->row, nullptr);
    EXPECT_NE(to_slot(s)->row->driver, &vx520_de400_driver);
    int in = 0;
    for (const std::string &msg : ringtest::messages_after(cookie))
        if (msg.find("Slot 1.4 Module In") != std::string::npos) {
            in++;
            EXPECT_EQ(msg.find("DE400"), std::string::npos) << msg;
        }
    EXPECT_EQ(in, 1);
}

// Was: a card answering as its loader (a load cut by a stopped daemon, a
// card put in that way) read as an empty slot, so nothing could reach it.
// It is found as its board now, takes nothing but its loader's steps, and
// a reload (or a load) brings it back as the module it is.
TEST_F(De400, ACardInItsLoaderIsFoundAndAReloadBringsItBack)
{
    ASSERT_NO_FATAL_FAILURE(start(R"(, "in_loader": 1)"));
    ASSERT_TRUE(m->fc->in_loader);
    EXPECT_EQ(s->_idc, IDC_LOADER);
    ASSERT_NE(to_slot(s)->row, nullptr);
    EXPECT_EQ(to_slot(s)->row->driver, &vx520_de400_driver);
    ASSERT_NE(s->loader, nullptr);
    sim_log_clear();
    for (int i = 0; i < 3; i++)
        poll_system();
    // Only detection's own: the identity command and the EEPROM select.
    for (const de_write &w : writes())
        EXPECT_TRUE(w.dev == DE_ADDR && (w.offset < 0 || w.offset == 3)) << w.dev << " " << w.offset;
    EXPECT_EQ(m->fc->chunk_writes, 0);
    EXPECT_EQ(s->children_map[1], nullptr) << "the loader has no cages";
    EXPECT_TRUE(loader_holds_module(s)) << "settings are refused";

    testlog::clear();
    ASSERT_EQ(s->ops->loader_cmd(s, LOADER_CMD_RELOAD, nullptr, SET_OP_COMMIT), 0);
    for (int polls = 0; polls < 10 && (m->fc->in_loader || s->_idc == IDC_LOADER); polls++)
        poll_system();
    EXPECT_FALSE(m->fc->in_loader);
    EXPECT_NE(s->_idc, IDC_LOADER);
    EXPECT_TRUE(testlog::contains("1.4 left its loader so pup'ing\n"));
    poll_system();
    EXPECT_NE(s->children_map[1], nullptr) << "the main FPGA's cages";
    EXPECT_FALSE(loader_holds_module(s));
    // A reload asked of a card that runs its main FPGA touches nothing.
    sim_log_clear();
    EXPECT_EQ(s->ops->loader_cmd(s, LOADER_CMD_RELOAD, nullptr, SET_OP_COMMIT), 0);
    EXPECT_TRUE(writes().empty());
}

// A card in this loader whose EEPROM names a board of another family (the
// T1/E1 fibre extender, 662).  Was: plugged in with that board's driver,
// whose set-up and polls wrote into the loader's registers (195 takes the
// flash commands).  It gets the loader's handling alone until a reload
// brings its main FPGA back; then its own board's driver takes it.
TEST_F(De400, AModuleOfAnotherFamilyInTheLoaderGetsTheLoadersHandlingAlone)
{
    constexpr int32_t OTHER = 662;
    const std::string eeprom = R"(, "eeprom": "96 00 00 01 02")";  // board 662, revision 1
    ASSERT_NO_FATAL_FAILURE(start(R"(, "in_loader": 1)", eeprom));
    ASSERT_TRUE(m->fc->in_loader);
    EXPECT_EQ(element_idc(s), OTHER);
    ASSERT_NE(to_slot(s)->row, nullptr);
    EXPECT_EQ(to_slot(s)->row->driver, &vx520_de400_driver);
    EXPECT_TRUE(testlog::contains("1.4: board 662 answers as the loader of "));
    const auto only_detection = [this] {
        for (const de_write &w : writes())
            EXPECT_TRUE(w.dev == DE_ADDR && (w.offset < 0 || w.offset == 3)) << w.dev << " " << w.offset;
    };
    only_detection();
    sim_log_clear();
    for (int i = 0; i < 3; i++)
        poll_system();
    only_detection();
    EXPECT_EQ(m->fc->chunk_writes, 0);
    EXPECT_TRUE(loader_holds_module(s)) << "settings are refused";

    ASSERT_EQ(s->ops->loader_cmd(s, LOADER_CMD_RELOAD, nullptr, SET_OP_COMMIT), 0);
    for (int polls = 0; polls < 10 && (m->fc->in_loader || s->_idc == IDC_LOADER); polls++)
        poll_system();
    EXPECT_FALSE(m->fc->in_loader);
    EXPECT_NE(s->_idc, IDC_LOADER);
    ASSERT_NE(to_slot(s)->row, nullptr);
    EXPECT_EQ(to_slot(s)->row->idc, OTHER) << "its own board's driver once it runs";
}

TEST_F(De400, SlotTextsLedsAndBanks)
{
    start(R"(, "version": 92, "variant": 231)");
    nv_bank_info rows[2];
    ASSERT_EQ(s->ops->get_nv_area_info(s, rows, 2), 1);
    EXPECT_STREQ(rows[0].Descr, "DE400 firmware");
    EXPECT_STREQ(rows[0].Version, "5c");
    EXPECT_EQ(rows[0].Status, 2u);

    char text[80];
    slot_ops()->getHardwareRevision(s, text, sizeof text);
    EXPECT_NE(std::string(text).find(", Firmware 0x5c (Talvex)\n"), std::string::npos) << text;

    const struct {
        uint8_t leds;
        int led;
        int32_t colour;
    } cases[] = {{0x01, 3, 2}, {0x02, 3, 3}, {0x03, 3, 1}, {0x04, 2, 2}, {0x40, 5, 1}, {0x80, 4, 3}, {0x00, 1, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.led * 1000 + c.leds);
        m->regs[R_LEDS] = c.leds;
        poll_system();
        int32_t v = 0;
        slot_ops()->getLedColor(s, c.led, &v);
        EXPECT_EQ(v, c.colour);
    }
    slot_ops()->getLedDescription(s, 1, text, sizeof text);
    EXPECT_STREQ(text, "PWR/NMS");
}

TEST_F(De400, PluggableBlocksGoThroughTheProxyEngine)
{
    start("", SFP2);
    char vendor[51] = {};
    ops(2)->getVendorInfo(port(2), vendor, sizeof vendor);
    EXPECT_STREQ(vendor, "SIMULATED SFP");
    uint8_t buf[16] = {};
    EXPECT_EQ(ops(2)->getPluggablesData(port(2), 1, 0, buf, 4), 4);
    EXPECT_EQ(buf[0], 0x00) << "block 1 starts at byte 64";
    EXPECT_EQ(ops(2)->getPluggablesData(port(2), 0, 0, buf, 4), 4);
    EXPECT_EQ(buf[0], 0x03);
    for (int block : {4, 5, 6, -1}) {
        SCOPED_TRACE(block);
        EXPECT_EQ(ops(2)->getPluggablesData(port(2), block, 0, buf, 4), 0);
    }
}

TEST_F(De400, OldFpgaRefusesPrbs)
{
    start(R"(, "version": 91)");
    EXPECT_EQ(ops(1)->setPrbsGenAction(port(1), START, SET_OP_CHECK), -95);
    EXPECT_EQ(ops(1)->setPrbsCheckAction(port(1), START, SET_OP_CHECK), -95);
    EXPECT_EQ(ops(1)->setPrbsGenPatternIndex(port(1), 2, SET_OP_CHECK), -95);
    int32_t v = 0;
    EXPECT_EQ(ops(1)->getPrbsGenAction(port(1), &v, GET_OP_OPER), -94);
    EXPECT_EQ(v, 1);
    struct {
        uint32_t cur_len = 0, max_len = 2;
        uint8_t data[2] = {0xEE, 0xEE};
    } caps;
    ASSERT_EQ(ops(1)->getPrbsGenPatternCaps(port(1), reinterpret_cast<MIB_Array *>(&caps)), 0);
    EXPECT_EQ(caps.data[0], 0);
    EXPECT_EQ(caps.data[1], 0);
}

TEST_F(De400, APortsTransmitterReadsAsOperAsItWasSet)
{
    start();
    expect_transmitters_read_back({1, 2});
}

}  // namespace
