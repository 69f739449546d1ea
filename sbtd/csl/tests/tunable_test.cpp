// The tunable channel rows: the row accessors under their lock, the grid
// checks of a desired frequency and the default read of the frequencies,
// on a hand-built tree with ports 1.3.1 and 1.3.2.
#include "libtagtree/tablecache.h"
#include "sbtd/core/driver.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/core/tests/tree_fixture.h"
#include "sbtd/csl/csl_paths.h"
#include "sbtd/csl/shims.h"
#include "sbtd/csl/tunable.h"
#include "sbtd/csl/writeq.h"
#include "testlog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace {

// The tag under which the tests set and read the desired frequency, whether they name the port by
// its own location or by its channel row.
constexpr uint32_t TAG_FREQ_ADMIN = 847;

// Accepts any frequency and touches nothing, so a refusal seen by a test comes from the checks
// made around this member and not from the member itself.
int set_freq(element *, int32_t, int)
{
    return 0;
}

// A copy of the default operations with one member replaced, so the ports behave like default
// ports in everything but setting the channel frequency.
const PortOps tunable_port_ops = [] {
    PortOps ops = default_port_ops;
    ops.setTunableChannelFreq = set_freq;
    return ops;
}();

// Builds chassis 1, slot 3 and ports 1 and 2 but no channel rows; a test makes the rows it needs.
// The ifIndex of a row packs the location into one number: port 1.3.1 is 103001 and port 1.3.2 is
// 103002.
class Tunable : public TreeTest {
protected:
    void SetUp() override
    {
        TreeTest::SetUp();
        // The global tree pointer follows the fixture's tree. TearDown sets it back to null before
        // the base class takes its tree down, so it does not outlive the tree.
        ro_tree = tree;
        csl_init();
        init_writeq();
        testlog::clear();
        element *c = add(nullptr, ELEMENT_CHASSIS, 1, 20);
        to_chassis(c)->row = lookup_chassis(1, 0);
        to_chassis(c)->chassis_ops = &default_sbt_chassis_ops;
        element *s = add(c, ELEMENT_SLOT, 3, 2);
        to_slot(s)->row = lookup_slot(457, 0);
        to_slot(s)->slot_ops = &default_slot_ops;
        for (int32_t id = 1; id <= 2; id++) {
            ports[id] = add(s, ELEMENT_PORT, id, 0);
            to_port(ports[id])->port_ops = &tunable_port_ops;
        }
    }

    void TearDown() override
    {
        // Runs for both ports although some tests make a row for port 1 only, so deleting has to
        // accept a port without a row. It comes first, while the elements and their locations
        // still exist.
        for (int32_t id = 1; id <= 2; id++)
            tunable_delete_row(&ports[id]->loc);
        sbfree(&message);
        fini_writeq();
        csl_fini();
        ro_tree = nullptr;
        TreeTest::TearDown();
    }

    // A row with the initial grid and a default on it.
    void make_row(element *port)
    {
        // The get makes the row if the port has none and hands it out with the lock held; the put
        // checks the limits and releases it. The default must be set in between: 190100 is the
        // grid's first frequency, while the initial 0 would be logged as off the grid.
        tunable_row *row = tunable_get_row(port);
        row->FreqDefault = 190100;
        tunable_put_row(row);
    }

    int set(const location &loc, int32_t f, int op)
    {
        // Drops the text of the call before, so that said() shows only what this call reported.
        sbfree(&message);
        return csl_integer_set(&loc, TAG_FREQ_ADMIN, f, op, &message);
    }

    // The shim alone, for what the store's entry refuses before it.
    int shim(const location &loc, int32_t f, int op)
    {
        sbfree(&message);
        csl_entry ent;
        // The shim takes an entry and not a plain number, so one is set up for the tag and the
        // frequency is put into its value by hand.
        csl_entry_init(&ent, TAG_FREQ_ADMIN);
        ent.v.d.i32 = f;
        return tqsTunableChannelFreqAdminShimSet(&loc, &ent, op, &message);
    }

    // A call that reports nothing leaves no buffer, which reads here as an empty text and can be
    // compared like any other.
    std::string said() const { return message.buf ? message.buf : ""; }

    // Indexed by port id, so element 0 stays null and is not used.
    element *ports[3] = {};
    sbuf message;
};

// The initial grid runs from 190100 to 197200 in steps of 100, both ends included. 193500 lies
// 3400 above the start, which is 34 whole steps; 193550 lies 3450 above it and leaves a remainder
// of 50.
TEST_F(Tunable, ADesiredFrequencyMustLieOnTheGrid)
{
    // Port 2 is left without a row on purpose; the refusal further down depends on it.
    make_row(ports[1]);
    const location &p = ports[1]->loc;
    const std::string failed = "tqsTunableChannelFreqAdminShimSet: 1.3.1: Failed -95";
    struct {
        const char *name;
        int32_t f;
        int op;
        int result;
        std::string text;
    } cases[] = {
        {"on the grid", 193500, SET_OP_CHECK, 0, ""},
        {"off the grid", 193550, SET_OP_CHECK, CSL_REFUSED, "Frequency not on grid - 3450 is not multiple of 100\n" + failed},
        {"too low", 190000, SET_OP_COMMIT, CSL_REFUSED, "Frequency too low - 190000 < 190100\n" + failed},
        {"too high", 197300, SET_OP_CHECK, CSL_REFUSED, "Frequency too high - 197300 > 197200\n" + failed},
        {"a restore is not checked", 5, SET_OP_RESTORE_DEFAULT, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.result, set(p, c.f, c.op));
        EXPECT_EQ(c.text, said());
    }
    // The upper end itself is accepted: 197200 is 71 steps above the start. Unlike a check, the
    // commit also stores the value, which the next line reads back.
    EXPECT_EQ(0, set(p, 197200, SET_OP_COMMIT));
    EXPECT_EQ(197200, csl_get_entry(&p, TAG_FREQ_ADMIN)->v.d.i32);

    // A port without a row, and a location without an element.
    EXPECT_EQ(CSL_REFUSED, set(ports[2]->loc, 193500, SET_OP_CHECK));
    EXPECT_EQ("tqsTunableChannelFreqAdminShimSet: 1.3.2: Failed -95", said());
    location absent = loc_of(TABLE_PORT, 1, 4, 1);
    EXPECT_EQ(CSL_REFUSED, shim(absent, 193500, SET_OP_CHECK));
    EXPECT_EQ("1.4.1: can't find element at 1.4.1 (104001)\n", said());
}

// Clients name the port by its TunableChannel row, whose one index is the
// ifIndex: once taken for chassis.slot.port, it found no element and
// printed a number made of the wrong words.
TEST_F(Tunable, TheRowAClientNamesActsOnItsPort)
{
    // The commit goes in under the row's name and is read back under the port's, then under the
    // row's again, which shows that both names reach one stored value.
    make_row(ports[1]);
    auto row_of = [](uint32_t ifindex) {
        location row;
        loc_init(&row, TABLE_TUNABLE_CHANNEL);
        row.idx[0] = ifindex;
        loc_s_update(&row);
        return row;
    };
    EXPECT_EQ(0, set(row_of(103001), 193500, SET_OP_COMMIT));
    EXPECT_EQ(193500, csl_get_entry(&ports[1]->loc, TAG_FREQ_ADMIN)->v.d.i32);
    int32_t v = 0;
    location row = row_of(103001);
    EXPECT_EQ(0, csl_integer_get(&row, TAG_FREQ_ADMIN, &v, GET_OP_ADMIN));
    EXPECT_EQ(193500, v);

    // 104001 unpacks to chassis 1, slot 4, port 1. The tree has no slot 4, so the message must
    // name 1.4.1.
    EXPECT_EQ(CSL_REFUSED, shim(row_of(104001), 193500, SET_OP_CHECK));
    EXPECT_EQ("1.4.1: can't find element at 1.4.1 (104001)\n", said());
}

TEST_F(Tunable, ABrokenGridRefusesEveryFrequencyAndIsLoggedOnPut)
{
    // The first get creates the row with the initial grid, and the port's ifIndex is already
    // filled in.
    tunable_row *row = tunable_get_row(ports[1]);
    EXPECT_EQ(190100u, row->FreqStart);
    EXPECT_EQ(197200u, row->FreqEnd);
    EXPECT_EQ(100u, row->FreqStep);
    EXPECT_EQ(9u, row->FreqExponent);
    EXPECT_EQ(103001u, row->ifIndex);
    // The logged number is the signed distance from the grid's start, 0 - 190100 = -190100.
    tunable_put_row(row);  // FreqDefault 0 lies below the grid
    EXPECT_TRUE(testlog::contains(
        "validate_tunable_channel_limits: 103001 default frequency not on grid - -190100 is not multiple of 100"));

    // Find returns an existing row with the lock held, just as get does, so it needs its own put
    // as well.
    row = tunable_find_row(ports[1]);
    ASSERT_NE(nullptr, row);
    // A step of 0 cannot divide anything, so the grid as a whole is refused. Even 193500, good on
    // the initial grid, then fails, and without a line about the frequency itself.
    row->FreqStep = 0;
    tunable_put_row(row);
    EXPECT_TRUE(testlog::contains("103001 bad Start/End/Step/Exponent values: 190100/197200/0/9"));
    EXPECT_EQ(CSL_REFUSED, set(ports[1]->loc, 193500, SET_OP_CHECK));
    EXPECT_EQ("tqsTunableChannelFreqAdminShimSet: 1.3.1: Failed -95", said());
}

TEST_F(Tunable, TheDefaultReadAnswersTheRowsFrequencies)
{
    // The 7 shows that a refused kind of read leaves the caller's variable alone. The admin read
    // before any row was made succeeds and answers -1.
    int32_t v = 7;
    EXPECT_EQ(CSL_NO_VALUE, default_getTunableChannelFreq(ports[1], &v, GET_OP_JUMPER));
    EXPECT_EQ(7, v);
    EXPECT_EQ(0, default_getTunableChannelFreq(ports[1], &v, GET_OP_ADMIN));
    EXPECT_EQ(-1, v);

    // Three different frequencies, so that each kind of read can be seen to pick its own field.
    tunable_row *row = tunable_get_row(ports[1]);
    row->FreqAdmin = 193000;
    row->FreqOper = 193100;
    row->FreqDefault = 190100;
    tunable_put_row(row);
    EXPECT_EQ(0, default_getTunableChannelFreq(ports[1], &v, GET_OP_ADMIN));
    EXPECT_EQ(193000, v);
    EXPECT_EQ(0, default_getTunableChannelFreq(ports[1], &v, GET_OP_OPER));
    EXPECT_EQ(193100, v);
    EXPECT_EQ(0, default_getTunableChannelFreq(ports[1], &v, GET_OP_DEFAULT));
    EXPECT_EQ(190100, v);

    EXPECT_EQ(1, count_tunable_channel());
    EXPECT_EQ(nullptr, tunable_find_row(ports[2]));  // leaves the lock free
    make_row(ports[2]);
    EXPECT_EQ(2, count_tunable_channel());
    // Deletes by location, and only the row of that port; the one just made for port 2 stays
    // counted.
    tunable_delete_row(&ports[1]->loc);
    EXPECT_EQ(1, count_tunable_channel());
    EXPECT_TRUE(testlog::contains("1.3.1 (103001) removed tunable row"));
}

TEST_F(Tunable, TwoThreadsRowsAreHandedOutOneAtATime)
{
    // The threads use rows of different ports, so the test shows that one lock covers the whole
    // table and not each row.
    make_row(ports[1]);
    make_row(ports[2]);
    tunable_row *mine = tunable_find_row(ports[1]);
    ASSERT_NE(nullptr, mine);
    std::atomic<bool> other_has_row{false};
    std::latch started(1);
    std::thread other([&] {
        started.count_down();
        tunable_row *r = tunable_get_row(ports[2]);  // waits for the put below
        other_has_row = true;
        tunable_put_row(r);
    });
    // The latch tells that the thread runs, not how far it got. The flag is false both before the
    // lock and while waiting at it, so timing cannot make the check below fail.
    started.wait();
    // The other thread cannot get past the lock while this row is out.
    EXPECT_FALSE(other_has_row.load());
    // Must come before the join: the other thread ends only after it gets the lock this row holds.
    tunable_put_row(mine);
    other.join();
    EXPECT_TRUE(other_has_row.load());
}

TEST_F(Tunable, TheWriterPublishesTheOperationalFrequencyAndWhatFits)
{
    // Port 2's row is made first, yet the writer must put 103001 ahead of 103002.
    make_row(ports[2]);
    make_row(ports[1]);
    tunable_row *row = tunable_get_row(ports[1]);
    row->FreqAdmin = 193100;
    row->FreqOper = 192100;
    tunable_put_row(row);

    // A row is eight 32-bit words; the checks below read the ifIndex from word 0 and the admin,
    // operational and default frequencies from words 5, 6 and 7.
    constexpr int ROW_WORDS = 8;
    // Filled with a pattern so that a word the writer skips does not pass for one it wrote.
    std::vector<uint32_t> rows(2 * ROW_WORDS, 0xdeadbeef);
    std::vector<location> locs(2);
    // A cache made by hand over the two vectors, with no file behind it. Its count tells the
    // writer how many rows fit.
    table_cache tc = {};
    tc.rows = reinterpret_cast<uint8_t *>(rows.data());
    tc.locs = locs.data();
    tc.entsize = ROW_WORDS * sizeof(uint32_t);
    tc.count = 2;
    EXPECT_EQ(0, write_tunable_channel(&tc));
    EXPECT_EQ(103001u, rows[0]);
    EXPECT_EQ(192100u, rows[5]);  // admin shows the operating frequency
    EXPECT_EQ(192100u, rows[6]);
    EXPECT_EQ(190100u, rows[7]);
    EXPECT_EQ(103002u, rows[ROW_WORDS]);
    EXPECT_EQ(TABLE_TUNABLE_CHANNEL, locs[1].table);
    EXPECT_EQ(103002u, locs[1].idx[0]);
    EXPECT_FALSE(testlog::contains("isn't big enough"));

    // The count now claims one row while the buffer still has two, so a write past the end would
    // land in memory the test can look at. Two rows for one place are logged as (2>1), the result
    // stays 0 and the second row stays zero.
    rows.assign(2 * ROW_WORDS, 0);
    tc.count = 1;
    EXPECT_EQ(0, write_tunable_channel(&tc));
    EXPECT_TRUE(testlog::contains("write_tunable_channel: table isn't big enough to hold us (2>1)"));
    EXPECT_EQ(0u, rows[ROW_WORDS]);
}

}  // namespace
