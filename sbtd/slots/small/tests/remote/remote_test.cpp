// The register-managed remote modules in process against their model: a
// CO module in slot 3 of the kit's sbt chassis, its remote unit shown by the
// pin words the model's verbs set, the remote slot in a virtual chassis.
#include "sbtd/slots/small/remote.h"

#include "sbtd/core/bits.h"
#include "sbtd/core/default_ops.h"
#include "sbtd/core/driver_records.h"
#include "sbtd/core/element_rows.h"
#include "sbtd/core/poller.h"
#include "sbtd/interlocks/interlocks.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/csl/codes.h"
#include "sbtd/csl/tests/events/ring_helpers.h"
#include "simhw/modules/vx520_efrm.h"
#include "kit_fixture.h"
#include "testlog.h"
#include "test_octets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The JSON in start() and the "1.3" and "2.3" in the expected log lines spell this slot number
// out, so a change here must be made there as well.
constexpr int32_t RM_SLOT = 3;
constexpr int A = SIM_EFRM_REMOTE_A, B = SIM_EFRM_REMOTE_B;

// Fixture for one CO and its remotes. A test calls start(), sets the model with remote() or the m
// verbs, runs passes() so that the daemon's register images and element tree follow, then looks
// the result up with port() or remote_slot(). Tests that loop over board ids call TearDown()
// themselves before the next start(), so it must bear being run again by gtest at the end.
class RemoteModule : public KitTest {
protected:
    // Set by start() and left as it was by TearDown(), so it must not be used between a TearDown()
    // and the next start(). Element pointers fetched through it go stale in the same way.
    element *s = nullptr;
    sim_efrm_controller *m = nullptr;
    // The position in the event ring after which events() counts. start() sets it last, so events
    // of the start-up pass are left out; a test moves it forward to count from a later moment.
    double cookie = 0;

    // The CO of `board_id` in slot 3, polled once as an ordinary pass.
    void start(int board_id)
    {
        // The same port codes go to every board id, though only ids above 252 take them from an
        // EEPROM. Slot 1 holds the management module the kit is told to use.
        build_kit(R"({"chassis": {"kind": "sbt", "board_id": 2, "revision": 1, "slots": 4},
                      "management_slot": 1,
                      "slots": [{"slot": 1, "board_id": 457, "revision": 1},
                                {"slot": 3, "board_id": )" +
                  std::to_string(board_id) + R"(, "revision": 2, "port_codes": [5, 6]}]})");
        // An ASSERT that fails in a helper returns from that helper only, so each step here, and
        // each caller of start(), has to ask whether to go on.
        if (HasFatalFailure())
            return;
        m = sim_vx520_efrm_controller(RM_SLOT);
        ASSERT_NE(m, nullptr);
        start_daemon(false);
        if (HasFatalFailure())
            return;
        s = slot_at(RM_SLOT);
        ASSERT_NE(s, nullptr);
        ASSERT_TRUE(s->flags & ELEM_PLUGGED_IN);
        cookie = ringtest::current();
    }

    // A remote of `kind` answering on remote A (and B when given).
    void remote(uint32_t kind, int which = A)
    {
        m->set_remote_kind(which, kind);
        m->set_remote_present(which, true);
    }

    // Changes to the model are seen only after a pass has refreshed the images. Tests that wait
    // for a remote slot to appear or vanish run at least two.
    void passes(int n)
    {
        for (int i = 0; i < n; i++)
            poll_system();
    }

    // Taking the remote mark from the slot's own location lets the same helper serve a CO slot and
    // a slot of a virtual chassis. Ports count from 1.
    element *port_of(element *slot, int32_t n)
    {
        location loc;
        calc_element_loc(&loc, slot, ELEMENT_PORT, n, slot->loc.remote);
        return GetElementAt(poller_tree, &loc);
    }

    element *port(int32_t n) { return port_of(s, n); }

    // The remote slot in virtual chassis `chassis` (2: remote A, 3: B).
    element *remote_slot(int32_t chassis = 2)
    {
        // The virtual chassis is there only while it has a remote, so a null here is an ordinary
        // answer that tests compare against. The remote keeps the slot number of its CO: the unit
        // behind 1.3 is found at 2.3, or at 3.3 for remote B.
        element *c = GetChassisAtIndex(poller_tree, chassis, 1);
        if (!c)
            return nullptr;
        location loc;
        calc_element_loc(&loc, c, ELEMENT_SLOT, RM_SLOT, 1);
        return GetElementAt(poller_tree, &loc);
    }

    // Gives the source table a cache was compiled from, so tests can compare it by address with
    // the tables named in remote.h. Null stands for no element or no compiled table.
    const BitEntry *table_of(element *e) { return e && e->bits ? e->bits->table : nullptr; }

    // Counts messages, not occurrences: a message that holds the text twice counts once.
    int events(const std::string &text)
    {
        int n = 0;
        for (const std::string &msg : ringtest::messages_after(cookie))
            if (msg.find(text) != std::string::npos)
                n++;
        return n;
    }

    // The remote chassis go with their remote units, before the tree does.
    void TearDown() override
    {
        // Skipped when start() failed before the model or the tree existed, and on a repeated
        // call. The two passes let the poller see the remotes gone and remove their slots while
        // the tree still stands.
        if (m && poller_tree && poller_tree->root) {
            m->set_remote_present(A, false);
            m->set_remote_present(B, false);
            passes(2);
        }
        // With m null, the call gtest makes after a test that has already torn down skips the
        // steps above and runs only the base class's part.
        m = nullptr;
        KitTest::TearDown();
    }
};

// ---- records ---------------------------------------------------------------------------------

TEST_F(RemoteModule, EachBoardIdBindsItsRecordPortsAndPortDrivers)
{
    // module_type is the family the code chooses by and can differ from the board id: 346 is
    // expected to report 247, and 353 to report 313. The ipless list holds the ports that must
    // have the IPLess driver, two of them on the F2RM.
    struct {
        int board_id;
        const slot_driver *driver;
        int32_t ports;
        int32_t module_type;
        const char *model;
        std::vector<int32_t> ipless;
    } cases[] = {
        {246, &vx520_efrm_driver, 3, 246, "VX520EFRM", {3}},
        {346, &vx520_efrm_driver, 3, 247, "VX520WEFRMC", {3}},
        {313, &vx520_erm_driver, 3, 313, "VX520ERMSF", {3}},
        {353, &vx520_erm_driver, 3, 313, "VX520WERMT", {3}},
        {230, &vx520_f2rm_driver, 5, 230, "VX520-F2RMSF", {4, 5}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.board_id);
        start(c.board_id);
        if (HasFatalFailure())
            return;
        EXPECT_EQ(to_slot(s)->row->driver, c.driver);
        EXPECT_EQ(to_slot(s)->module_type, c.module_type);
        EXPECT_STREQ(s->model_name, c.model);
        EXPECT_EQ(to_slot(s)->operation_type, 13);
        EXPECT_EQ(s->ops->detect, vx520_all_rm_slot_detect);
        EXPECT_EQ(s->ops->get_manageable, vx520_all_rm_slot_get_manageable);
        ASSERT_EQ(s->nmaxchildren, c.ports);
        for (int32_t n : c.ipless) {
            EXPECT_EQ(to_port(port(n))->driver, &vx520_rm_ipl_port_driver) << "port " << n;
            EXPECT_EQ(to_port(port(n))->row->code, 115u) << "port " << n;
        }
        if (c.board_id > 252) {  // port codes come from an EEPROM the core reads
            // The first of the codes [5, 6] that start() writes for each board.
            EXPECT_EQ(to_port(port(1))->row->code, 5u);
        }
        TearDown();
    }
}

TEST_F(RemoteModule, TheIplessPortReportsLinOffAndRefusesIt)
{
    start(246);
    element *p = port(3);
    const PortOps *ops = to_port(p)->port_ops;
    int32_t v = 0;
    EXPECT_EQ(ops->getLIN(p, &v, GET_OP_DEFAULT), CSL_NO_DEFAULT);
    EXPECT_EQ(ops->getLIN(p, &v, GET_OP_JUMPER), CSL_NO_VALUE);
    // The read of the setting succeeds with the fixed value 1, which stands for off, while the
    // default and jumper reads answer with a code and no value.
    EXPECT_EQ(ops->getLIN(p, &v, GET_OP_ADMIN), 0);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(ops->setLIN(p, 3, SET_OP_COMMIT), CSL_REFUSED);
    // The EFRM ports' rules are its own.
    EXPECT_EQ(port(1)->ops->csl_adjust, efrm_Port_csl_adjust);
}

// A setting that one written bit serves on several ports is stored for all
// of them: stored for one alone, a fresh module's replay let the others'
// values undo it.
TEST_F(RemoteModule, PortsThatOneBitServesKeepTheSettingAsOne)
{
    constexpr uint32_t LOOPBACK = 277, ENABLE = 278, SELECT_LINK = 279;
    // want is 1 where one bit serves both ports. On the 229, ports 1 and 2 share loopback and link
    // selection but not enable, and ports 4 and 5 share enable, so the group depends on the tag as
    // well as on the ports. The 346 has a loopback for each port.
    const struct {
        int board_id;
        uint32_t tag;
        int32_t a, b;
        int want;
    } cases[] = {
        {229, LOOPBACK, 1, 2, 1}, {229, ENABLE, 4, 5, 1},      {229, LOOPBACK, 1, 3, 0},
        {229, ENABLE, 1, 2, 0},   {229, SELECT_LINK, 1, 2, 1}, {346, LOOPBACK, 1, 2, 0},
    };
    // Rows of one board stand together so that the kit is built once for each run of them; 0 means
    // none is started yet. A 229 row placed after the 346 row would still work, at the cost of
    // another start.
    int started = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.board_id) + " tag " + std::to_string(c.tag) + " ports " +
                     std::to_string(c.a) + ", " + std::to_string(c.b));
        if (c.board_id != started) {
            if (started)
                TearDown();
            start(c.board_id);
            if (HasFatalFailure())
                return;
            started = c.board_id;
        }
        EXPECT_EQ(s->ops->kid_same_group(s, c.tag, port(c.a), port(c.b)), c.want);
        EXPECT_EQ(s->ops->kid_same_group(s, c.tag, port(c.a), port(c.a)), 1) << "a port is in its own group";
    }
    TearDown();
    // The unit behind the F2RM's IPLess port keeps its loopback apart.
    start(229);
    remote(1, B);
    passes(2);
    element *r = remote_slot(3);
    ASSERT_NE(r, nullptr);
    ASSERT_NE(port_of(r, 1), nullptr);
    // Both elements are port 1, so a comparison by port number alone would answer 1 here.
    EXPECT_EQ(s->ops->kid_same_group(s, LOOPBACK, port(1), port_of(r, 1)), 0);
}

// What a CO is told reaches it with the poll and shows in force the pass
// after: both ways, so a setting that reads back its former value fails.
TEST_F(RemoteModule, OperShowsTheLoopbackLinAndChannelTheModuleWasGiven)
{
    // The getter and setter are held as pointers to PortOps members, so one loop can drive
    // loopback, LIN and link selection alike.
    struct {
        int board_id;
        int32_t port;
        const char *setting;
        csl_get_int_fn PortOps::*get;
        csl_set_int_fn PortOps::*set;
    } cases[] = {
        {346, 1, "loopback", &PortOps::getLoopback, &PortOps::setLoopback},
        {312, 1, "loopback", &PortOps::getLoopback, &PortOps::setLoopback},
        {222, 1, "loopback", &PortOps::getLoopback, &PortOps::setLoopback},
        {346, 1, "LIN", &PortOps::getLIN, &PortOps::setLIN},
        {222, 2, "LIN", &PortOps::getLIN, &PortOps::setLIN},
        {229, 1, "selected link", &PortOps::getSelectLink, &PortOps::setSelectLink},
        {229, 2, "selected link", &PortOps::getSelectLink, &PortOps::setSelectLink},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.board_id) + " port " + std::to_string(c.port) + " " + c.setting);
        start(c.board_id);
        if (HasFatalFailure())
            return;
        element *p = port(c.port);
        ASSERT_NE(p, nullptr);
        const PortOps *ops = to_port(p)->port_ops;
        // The first 3 might equal the value the module started with, so it proves little alone.
        // Going to 2 and back to 3 makes the value in force change in both directions.
        for (int32_t want : {3, 2, 3}) {
            ASSERT_EQ((ops->*c.set)(p, want, SET_OP_COMMIT), 0);
            passes(2);
            int32_t oper = 0;
            ASSERT_EQ((ops->*c.get)(p, &oper, GET_OP_OPER), 0);
            EXPECT_EQ(oper, want);
        }
        TearDown();
    }
}

TEST_F(RemoteModule, TheDipTableShowsItsTextsAndUnknownForSwitchesWithoutBits)
{
    start(246);
    jumper_row rows[VX520_RM_DIP_COUNT] = {};
    // The answer is the number of rows filled, here the full capacity. Index i is switch i + 1, as
    // row 9 shows with SW1_10.
    ASSERT_EQ(s->ops->getJumperTable(s, rows, VX520_RM_DIP_COUNT), VX520_RM_DIP_COUNT);
    EXPECT_STREQ(rows[0].tqsJumperInterpret, "Managed") << "inverted: the switch reads 1";
    // A switch with no row in the bit table must show as unknown, not as one of its two positions.
    EXPECT_STREQ(rows[1].tqsJumperInterpret, "<unknown>");
    EXPECT_STREQ(rows[4].tqsJumperInterpret, "CO");
    EXPECT_STREQ(rows[4].tqsJumperSilkScreen, "CO|CPE");
    EXPECT_STREQ(rows[9].tqsJumperDescription, "SW1_10: MDI/AUTO-MDI");
}

// ---- the remote check --------------------------------------------------------------------------

TEST_F(RemoteModule, TheRemoteCheckFollowsDetectionReflectionRemoteCoAndLoopback)
{
    const std::string co = "Detected remote CO for 1.3. Fix CO/CPE DIP-Switch and plugin.";
    const std::string refl = "Detected reflection at 1.3. So can not manage the remote slot.";
    // A remote counts when it is detected and either the loopback indication is on or neither
    // reflection nor remote CO is seen. Loopback thus overrides both objections. A line is
    // expected only when exactly one objection stands: with reflection and remote CO together and
    // no loopback, the remote is refused silently.
    struct {
        const char *name;
        bool detect, reflection, remote_co, loop;
        bool remote;
        std::string line;
    } rows[] = {
        {"nothing answers", false, false, false, false, false, ""},
        {"a CPE", true, false, false, false, true, ""},
        {"a CO looped back", true, false, true, true, true, ""},
        {"a CO", true, false, true, false, false, co},
        {"a reflection looped back", true, true, false, true, true, ""},
        {"a reflection", true, true, false, false, false, refl},
        {"both, looped back", true, true, true, true, true, ""},
        {"both", true, true, true, false, false, ""},
    };
    start(246);
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        m->set_remote_present(A, r.detect);
        m->set_reflection(r.reflection);
        m->set_remote_co(r.remote_co);
        m->set_loopback_indication(r.loop);
        // Cleared before the pass, so a line counts whether the pass or the direct call below
        // logged it.
        testlog::clear();
        poll_system();  // the images follow the model
        element *p = port(3);
        check_remote_possibility(p);
        EXPECT_EQ((p->flags & ELEM_REMOTE_PEER) != 0, r.remote);
        // Each row compares both messages with its own expected line, so the absence of the wrong
        // message is checked along with the presence of the right one.
        EXPECT_EQ(testlog::contains(co), r.line == co);
        EXPECT_EQ(testlog::contains(refl), r.line == refl);
        // Without a remote the next pass starts from none.
        m->set_remote_present(A, false);
        passes(2);
    }
}

TEST_F(RemoteModule, ARemoteSurvivesAZeroReadingWhenAFreshReadingSeesIt)
{
    start(246);
    remote(1);
    passes(2);
    element *p = port(3);
    ASSERT_TRUE(p->flags & ELEM_REMOTE_PEER);
    // The image says gone, the module still sees the remote.
    clrRegBit(s->pin, 0, 10);
    // No pass may run between clearing the image bit and the check, because it would reload the
    // bit from the model and the fresh readings would not be put to the test.
    testlog::clear();
    check_remote_possibility(p);
    EXPECT_TRUE(p->flags & ELEM_REMOTE_PEER);
    EXPECT_TRUE(testlog::contains("1.3 Remote found. (SLOT_REMOTE_DETECT was 1 and 1)\n"));
    // Both fresh readings zero: gone.
    m->set_remote_present(A, false);
    // Without a pass the image does not follow the model, so its bit is cleared by hand too; image
    // and fresh readings then agree that nothing is there.
    clrRegBit(s->pin, 0, 10);
    check_remote_possibility(p);
    EXPECT_FALSE(p->flags & ELEM_REMOTE_PEER);
    // Only port 3 of a CO leads anywhere.
    m->set_remote_present(A, true);
    passes(1);
    element *p1 = port(1);
    // Set by hand so that the check has to clear the flag, not merely leave it unset. Remote A is
    // present at this point, so the refusal comes from the port and not from a missing remote.
    p1->flags |= ELEM_REMOTE_PEER;
    check_remote_possibility(p1);
    EXPECT_FALSE(p1->flags & ELEM_REMOTE_PEER);
}

// What a failed write to the remote asks: the CO's detect bit read afresh,
// whatever its image still holds from the last poll.
TEST_F(RemoteModule, TheCoSaysWhetherItsRemoteIsThereByAFreshRead)
{
    start(246);
    remote(1);
    passes(2);
    element *r = remote_slot();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(far_end_of(r), 1);
    m->set_remote_present(A, false);
    EXPECT_EQ(far_end_of(r), 0);
    // The element outlives its unit until a pass removes it, which shows that the 0 above came
    // from the module and not from a tree already updated.
    EXPECT_EQ(remote_slot(), r) << "no poll ran";
    m->set_remote_present(A, true);
    EXPECT_EQ(far_end_of(r), 1);
}

// ---- the remote slot ---------------------------------------------------------------------------

TEST_F(RemoteModule, ARemoteShowsAsASlotOfAVirtualChassisSharingTheCosImages)
{
    start(246);
    remote(5);
    testlog::clear();
    passes(2);
    element *r = remote_slot();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->remote_parent, port(3));
    EXPECT_EQ(element_idc(r), 312) << "kind 5 behind a DSC CO";
    EXPECT_STREQ(r->model_name, "VX520ERM");
    EXPECT_TRUE(r->flags & ELEM_NOT_DETECTED);
    // The pointers are compared, not the contents: the remote slot works on the CO's own images,
    // so whatever refreshes or changes those is seen by both slots.
    EXPECT_EQ(r->pin, s->pin);
    EXPECT_EQ(r->pout, s->pout);
    EXPECT_EQ(table_of(r), vx520_efrm_rm_bits_for_erm);
    EXPECT_TRUE(testlog::contains("Remote slot pluggin at 2.3, its local slot is at 1.3, connected local port is at "
                                  "1.3.3 and it is a Remote-A"));
    EXPECT_TRUE(testlog::contains("Local slot snmp type is 246 and remote slot snmp type is 312"));
    // Two passes have run, so a count of 1 shows that the assumption is logged when the remote is
    // set up and not again on each pass.
    EXPECT_EQ(testlog::count("CO at 1.3 has DSC, so CPE at 2.3 is assumed to have DSC."), 1) << "once";
    // The IPLess ports point at each other.
    element *rp = port_of(r, 3);
    ASSERT_NE(rp, nullptr);
    EXPECT_EQ(rp->remote_link, port(3));
    EXPECT_EQ(port(3)->remote_link, rp);
    // Both ends are managed while the CO is a managed CO.
    EXPECT_TRUE(is_manageable(s));
    // The operation is called directly, so the answer is worked out from the current images rather
    // than taken from a state an earlier pass stored.
    EXPECT_EQ(vx520_all_rm_slot_get_manageable(r), 1);
    m->set_managed(false);
    passes(1);
    EXPECT_EQ(vx520_all_rm_slot_get_manageable(r), 0) << "the CO's management switch is off";
}

TEST_F(RemoteModule, TheCardTableFollowsTheCosOptics)
{
    // The same kind gives a different board id behind a different CO: kind 1 is 347 behind a 346
    // and 346 behind a 347, since the two ends of a fibre carry opposite optics. A null line means
    // that no message is checked, not that none may appear.
    struct {
        const char *name;
        int co;
        uint32_t kind;
        int32_t remote;
        const char *line;
    } cases[] = {
        {"WC CO, kind 1", 346, 1, 347, "CO at 1.3 has WC, so CPE at 2.3 is assumed to have WT."},
        {"WC CO, kind 2", 346, 2, 240, nullptr},
        {"WC CO, kind 5", 346, 5, 353, nullptr},
        {"WT CO, kind 1", 347, 1, 346, "CO at 1.3 has WT, so CPE at 2.3 is assumed to have WC."},
        {"an F2RM CO falls back", 229, 1, 246,
         "CO module is unrecognized at 1.3, eeprom_idc=229, so fallback to default behavior"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        start(c.co);
        remote(c.kind);
        testlog::clear();
        passes(2);
        element *r = remote_slot();
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(element_idc(r), c.remote);
        if (c.line) {
            EXPECT_TRUE(testlog::contains(c.line));
        }
        TearDown();
    }
    // Kind 6 is in no list: no remote slot.
    start(346);
    remote(6);
    testlog::clear();
    passes(2);
    // The remote check does not look at the kind, so the port is flagged as having a remote even
    // though the set-up then finds no board id and no slot appears.
    EXPECT_TRUE(port(3)->flags & ELEM_REMOTE_PEER);
    EXPECT_EQ(remote_slot(), nullptr);
    EXPECT_TRUE(testlog::contains("Unknown ID 6 in remote card table!\n"));
}

TEST_F(RemoteModule, TheRemoteTableFollowsBothKindsAndTheFibre)
{
    start(246);
    // Set before the remote is shown, so that the first choice of a table already sees the fibre.
    m->set_fl1(A, true);
    remote(3);
    passes(2);
    element *r = remote_slot();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(element_idc(r), 229);
    EXPECT_EQ(table_of(r), vx520_efrm_rm_bits_for_fl1_f2rm);
    m->set_fl1(A, false);
    // The pass brings the changed fibre bit into the image; the choice is then made again by hand,
    // since it is the call that picks the table.
    passes(1);
    vx520_set_bits_for_remotes(r);
    EXPECT_EQ(table_of(r), vx520_efrm_rm_bits_for_fl2_f2rm);

    // PORT_IS_FL1 that does not read: the "others".
    static const BitEntry no_fibre[] = {
        {.func = SLOT_CPE, .reg = 0, .bit = 3, .idx = 0, .max = 0, .flags = BIT_KIND_JUMPER | BIT_INVERT, .value = 0},
        {.func = FUNC_END, .reg = 0, .bit = 0, .idx = 0, .max = 0, .flags = 0, .value = 0}};
    // The CO's compiled table is set aside for one without a PORT_IS_FL1 row, which makes the
    // fibre lookup fail. No pass may run until the saved one is back, as the poller would work
    // from the two-row table.
    BitTableCache *own = s->bits;
    s->bits = bitTableCompile(no_fibre, "test");
    vx520_set_bits_for_remotes(r);
    EXPECT_EQ(table_of(r), vx520_efrm_rm_bits_for_others);
    // The test compiled this cache and so frees it. The element gets its own back before
    // TearDown() polls again and the tree is taken down.
    freeBitTableCache(s->bits);
    s->bits = own;

    // A CO kind outside the selection keeps the table.
    to_slot(s)->module_type = 500;
    testlog::clear();
    vx520_set_bits_for_remotes(r);
    EXPECT_TRUE(testlog::contains("Unknown ID to setup remote bits - contact KVO support"));
    // The table left by the step before is still in place, so an unknown type changes nothing
    // beyond logging the line.
    EXPECT_EQ(table_of(r), vx520_efrm_rm_bits_for_others);
    // Restored because TearDown() still runs passes over this slot.
    to_slot(s)->module_type = 246;
}

TEST_F(RemoteModule, AnF2rmTakesRemoteBOnPort5InAChassisOfItsOwn)
{
    start(229);
    remote(1, B);
    passes(2);
    EXPECT_FALSE(port(4)->flags & ELEM_REMOTE_PEER);
    EXPECT_TRUE(port(5)->flags & ELEM_REMOTE_PEER);
    // Chassis 2 stays empty although it is free: the place follows the remote index, so remote B
    // goes to chassis 3 whether or not there is a remote A.
    EXPECT_EQ(remote_slot(2), nullptr);
    element *r = remote_slot(3);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(element_idc(r), 246);
    EXPECT_EQ(table_of(r), vx520_f2rm_rm_b_bits_for_efrm);
    EXPECT_EQ(vx520_all_rm_slot_get_manageable(r), 0) << "the F2RM tables have no CO switch rows";
}

TEST_F(RemoteModule, AnF2rmWithF2rmsOnBothFibresManagesOnlyRemoteA)
{
    start(229);
    remote(3, A);
    remote(3, B);
    passes(2);
    EXPECT_TRUE(port(4)->flags & ELEM_REMOTE_PEER);
    // The model shows remote B as present, so the missing flag is the check's own decision. With
    // kind 3 at both ends only remote A is kept, whereas the test before has a lone remote B of
    // kind 1 accepted.
    EXPECT_FALSE(port(5)->flags & ELEM_REMOTE_PEER);
    element *r = remote_slot(2);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(element_idc(r), 229);
    EXPECT_EQ(remote_slot(3), nullptr);
}

// ---- extended data, MAC, last gasp ---------------------------------------------------------------

TEST_F(RemoteModule, TheRemotesMacComesFromItsExtendedData)
{
    start(346);  // EEPROM-described: the CO has a MAC of its own
    // Switched off before the remote appears, so that no earlier read can have left a MAC behind.
    m->ext_answers = false;
    remote(1);
    testlog::clear();
    passes(3);
    element *r = remote_slot();
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(r->flags & ELEM_NOT_DETECTED);
    const SlotOps *ops = to_slot(r)->slot_ops;
    test_octets mac(8);
    // A MAC that is not known yet is a success with an empty value, not an error; callers have to
    // look at the length.
    EXPECT_EQ(ops->getMacAddress(r, mac.os(), GET_OP_OPER), 0);
    EXPECT_EQ(mac.cur_len(), 0u) << "no extended data";
    EXPECT_TRUE(testlog::contains("2.3: Unable to read extended data\n"));

    const std::vector<uint8_t> want = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    // Puts the six bytes at the MAC's offset in the model's extended data. They reach the slot
    // only when a poll reads that block.
    std::copy(want.begin(), want.end(), m->ext->bytes.begin() + SIM_EFRM_EXT_MAC);
    m->ext_answers = true;
    passes(1);
    EXPECT_EQ(ops->getMacAddress(r, mac.os(), GET_OP_OPER), 0);
    EXPECT_EQ(mac.bytes(), want);
    EXPECT_FALSE(m->ext_enabled()) << "PE_ENABLE goes off again";
    // A read that fails keeps the bytes; a value without room gets none.
    m->ext_answers = false;
    passes(1);
    EXPECT_EQ(ops->getMacAddress(r, mac.os(), GET_OP_OPER), 0);
    EXPECT_EQ(mac.bytes(), want);
    // One byte short of the six a MAC needs. The value is left empty rather than cut to five
    // bytes, and the call still answers 0.
    test_octets small(5);
    EXPECT_EQ(ops->getMacAddress(r, small.os(), GET_OP_OPER), 0);
    EXPECT_EQ(small.cur_len(), 0u);
    // The CO's own comes from its identification EEPROM.
    EXPECT_EQ(ops->getMacAddress(s, mac.os(), GET_OP_OPER), 0);
    EXPECT_EQ(mac.cur_len(), 6u);
}

TEST_F(RemoteModule, ARemoteThatGoesAwayIsRemovedAndReportsItsLastGasp)
{
    start(246);
    remote(1);
    passes(2);
    ASSERT_NE(remote_slot(), nullptr);
    // A flap: the remote slot goes with the flag, nothing stops.
    m->set_remote_present(A, false);
    passes(2);
    EXPECT_EQ(remote_slot(), nullptr);
    EXPECT_FALSE(port(3)->flags & ELEM_REMOTE_PEER);
    // The link has to be dropped with the remote slot, or the CO's port would go on pointing at a
    // removed element.
    EXPECT_EQ(port(3)->remote_link, nullptr);
    EXPECT_EQ(events("Last gasp"), 0) << "no power fail";

    m->set_remote_present(A, true);
    passes(2);
    ASSERT_NE(remote_slot(), nullptr);
    // Power fail is set before the remote vanishes, with no pass between, so the poller finds both
    // together. That is what sets this loss apart from the flap above.
    m->set_remote_power_fail(A, true);
    m->set_remote_present(A, false);
    cookie = ringtest::current();
    passes(3);
    EXPECT_EQ(remote_slot(), nullptr);
    // Three passes have run since the cookie was moved, so a count of 1 also shows that the loss
    // is not reported again on later passes.
    EXPECT_EQ(events("Last gasp"), 1);
}

TEST_F(RemoteModule, ACoSetToCpeIsReportedAndNotManaged)
{
    // The kit is built here and not by start(), because the CPE switch has to be set in the model
    // before the daemon starts: the warning is expected from that first start.
    build_kit(R"({"chassis": {"kind": "sbt", "board_id": 2, "revision": 1, "slots": 4},
                  "management_slot": 1,
                  "slots": [{"slot": 1, "board_id": 457, "revision": 1},
                            {"slot": 3, "board_id": 247, "revision": 2}]})");
    m = sim_vx520_efrm_controller(RM_SLOT);
    ASSERT_NE(m, nullptr);
    m->set_cpe(true);
    testlog::clear();
    start_daemon(false);
    s = slot_at(RM_SLOT);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(testlog::contains("WARNING: VX520EFRMSF at 1.3 is set to CPE!\n"));
    // The module is still detected and plugged in; the wrong switch position costs it only its
    // management.
    EXPECT_FALSE(is_manageable(s));
}

}  // namespace
