// The table writers on hand-built trees, each test in a working directory
// of its own where the table cache files land; every file is read back
// through the table cache's reader.
#include "sbtd/core/driver.h"
#include "sbtd/core/element_rows.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/csl/csl_paths.h"
#include "sbtd/csl/table_rows.h"
#include "sbtd/csl/write_table.h"
#include "sbtd/csl/enum_hooks.h"
#include "sbtd/csl/writeq.h"
#include "sbtd/firmware/rev-api.h"
#include "table_check.h"
#include "writer_fixture.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

using table_check::expect_published;
using table_check::read_table;

constexpr uint32_t T_TFTP = 14, T_AAA = 38, T_SYSLOG = 63;

// A text column has a fixed width and may fill it without a terminator, so the length is bounded
// by the size of the leaf.
std::string text_col(const std::vector<uint8_t> &row, const char *name)
{
    const char *p = reinterpret_cast<const char *>(row.data() + column_leaf(name)->offset);
    return std::string(p, strnlen(p, column_leaf(name)->size));
}

int32_t int_col(const std::vector<uint8_t> &row, const char *name)
{
    return static_cast<int32_t>(col_value(row.data(), name));
}

// The entry points at the caller's text and its length leaves out the terminator, so an empty
// string is stored as a value of length 0, which is not the same as storing nothing.
void store_text(const location &loc, uint32_t tag, const char *text)
{
    csl_array *ary = csl_user_find_or_insert(&loc);
    ASSERT_NE(nullptr, ary);
    csl_entry ent;
    csl_entry_init(&ent, tag);
    ent.v.d.s_c.ptr = const_cast<char *>(text);
    ent.v.d.s_c.len = static_cast<uint32_t>(strlen(text));
    csl_array_insert(ary, &ent);
}

using WriterTest = TableWriterTest;

// Runs the writers twice over a tree without elements and tells rewritten files from untouched
// ones by their inodes.
TEST_F(WriterTest, EmptyTreePublishesFixedTablesAndLeavesStaticOnes)
{
    init_write_table();
    write_tables(tree);
    for (const table_writer &w : table_writers)
        expect_published(w.table);

    auto tftp = read_table(T_TFTP);
    ASSERT_EQ(5u, tftp.rows.size());
    auto aaa = read_table(T_AAA);
    ASSERT_EQ(5u, aaa.rows.size());
    auto syslog = read_table(T_SYSLOG);
    ASSERT_EQ(6u, syslog.rows.size());
    // Syslog rows count from 0 and there are six; the session and AAA rows count from 1 and there
    // are five, hence the guard on i inside the loop.
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(i, int_col(syslog.rows[i], "tqsSyslogServerIndex"));
        EXPECT_EQ(static_cast<uint32_t>(i), syslog.locs[i].idx[0]);
        if (i < 5) {
            EXPECT_EQ(i + 1, int_col(tftp.rows[i], "tqsTorvTftpSessIndex"));
            EXPECT_EQ(i + 1, int_col(aaa.rows[i], "tqsRemoteAAAServerIndex"));
            EXPECT_EQ(1812, int_col(aaa.rows[i], "tqsRemoteAAAServerPort"));
        }
    }
    // These tables have no rows on an empty tree, yet they must still be published and readable,
    // so that a reader sees an empty table and not a missing one.
    for (uint32_t t : {15u, 16u, 19u, 17u, 18u, 33u, 43u, 44u})
        EXPECT_EQ(0u, read_table(t).rows.size()) << t;
    EXPECT_EQ(12u, read_table(56).rows.size());
    EXPECT_EQ(73u, read_table(7).rows.size());

    // The first five writers belong to the static tables. A table published again shows up as a
    // new inode, so equal inodes after the second pass mean the files were left alone, while
    // Syslog must have changed.
    ino_t static_inodes[5];
    for (int i = 0; i < 5; i++)
        static_inodes[i] = table_check::inode_of(table_writers[i].table);
    ino_t syslog_inode = table_check::inode_of(T_SYSLOG);
    write_tables(tree);
    // Numbers 47 and 99 are refused with -1, and the inode checks that follow show that the
    // refusals left the static files as they were.
    EXPECT_EQ(-1, write_a_table(tree, 47));
    EXPECT_EQ(-1, write_a_table(tree, 99));
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(static_inodes[i], table_check::inode_of(table_writers[i].table)) << i;
    EXPECT_NE(syslog_inode, table_check::inode_of(T_SYSLOG));

    struct stat st;
    // The AAA server file may be read by its owner alone, while the Syslog file is open to all
    // readers.
    ASSERT_EQ(0, stat("RemoteAAAServer.tbl", &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    ASSERT_EQ(0, stat("SyslogServer.tbl", &st));
    EXPECT_EQ(0644u, st.st_mode & 0777);
}

// A table published as rows alone is read by its index columns; a row it
// does not hold reads as an error and takes no setting.
TEST_F(WriterTest, RowsPublishedWithoutLocationsAreFoundByTheirIndex)
{
    init_write_table();
    const uint32_t name_tag = find_csl_from_name("tqsPrbsPatternName");
    // The expected name is looked up by the index column and not by position, so the check does
    // not depend on the order of the rows.
    auto patterns = read_table(56);
    std::string want;
    for (const auto &r : patterns.rows)
        if (int_col(r, "tqsPrbsPatternIndex") == 2)
            want = text_col(r, "tqsPrbsPatternName");
    ASSERT_FALSE(want.empty());
    for (uint32_t index : {2u, 99u}) {
        SCOPED_TRACE(index);
        // Index 2 is a row the table holds and 99 is one it does not, so the same call is seen
        // both finding and failing.
        location row = row_loc(56, {index});
        char *text = nullptr;
        const int r = csl_string_get(&row, name_tag, &text, nullptr, GET_OP_OPER);
        if (index == 2) {
            ASSERT_EQ(0, r);
            EXPECT_EQ(want, text);
        } else {
            EXPECT_EQ(-1, r);
        }
        // The caller owns the text it was given. In the failing case text still holds its initial
        // null unless the call set it, and free accepts null.
        free(text);
    }

    sys_firmware_init();
    // The firmware list has to be set up before table 6 can be written from it, and is torn down
    // again at the end of the test.
    ASSERT_EQ(0, write_a_table(tree, 6));
    location none = row_loc(6, {99});
    EXPECT_EQ(CSL_BAD_LOCATION, csl_integer_set(&none, find_csl_from_name("tqsTorvSysFirmwareType"), 2,
                                                SET_OP_COMMIT, &message));
    // Null when there is no message at all or when it lacks the expected words, so strstr is never
    // handed a null buffer.
    EXPECT_NE(nullptr, message.buf && strstr(message.buf, "no such row") ? message.buf : nullptr);
    // A refused setting must not leave an empty location behind in the store.
    EXPECT_EQ(nullptr, csl_find_loc(&none));
    sys_firmware_fini();
}

// Compares two static tables with the sources they are filled from: the zone names as cut to their
// column, the firmware row byte for byte.
TEST_F(WriterTest, TimeZoneNamesAreCutAndFirmwareRowsCopiedWhole)
{
    init_write_table();
    auto zones = read_table(8);
    // Zones without a display text still count here: each zone has its row, and only the name
    // comparison below passes over those without one.
    ASSERT_EQ(static_cast<size_t>(timezone_get_n_zones()), zones.rows.size());
    for (size_t i = 0; i < zones.rows.size(); i++) {
        const char *name = timezone_convert_enum(static_cast<uint32_t>(i), ENUM_TEXT_DISPLAY);
        if (!name)
            continue;
        std::string full = name;
        // Names longer than 30 characters keep their first 30; substr leaves a shorter one whole,
        // so one expression covers both cases.
        EXPECT_EQ(full.substr(0, 30), text_col(zones.rows[i], "tqsTorvSysTimeZoneName")) << i;
        EXPECT_EQ(static_cast<int32_t>(i), int_col(zones.rows[i], "tqsTorvSysTimeZoneIndex"));
    }

    sys_firmware_init();
    ASSERT_EQ(0, write_a_table(tree, 6));
    FirmwareList *list = sys_firmware_get();
    ASSERT_NE(nullptr, list);
    auto fw = read_table(6);
    ASSERT_EQ(list->count, fw.rows.size());
    // The list stays held between get and put, so the row in memory remains valid for the
    // comparison, and it is given back before the firmware code is shut down.
    EXPECT_EQ(0, memcmp(fw.rows[0].data(), &list->rows[0].row, sizeof(SysFirmware)));
    sys_firmware_put(list);
    sys_firmware_fini();
    expect_published(6);
}

TEST_F(WriterTest, StoredClientRowsFillTheirRowsOrAreSkipped)
{
    // Syslog rows run from 0 to 5, AAA and session rows from 1 to 5, so indexes 7, 6 and 9 have no
    // row to land in. Only Syslog row 0 and session row 2 can show their stored values.
    store(row_loc(T_SYSLOG, {7}), 1111, 999);
    store(row_loc(T_SYSLOG, {0}), 1111, 600);
    store(row_loc(T_AAA, {6}), 807, 49);
    store(row_loc(T_TFTP, {9}), 167, 2);
    store_text(row_loc(T_TFTP, {2}), 170, "fw.bin");
    write_tables(tree);

    auto syslog = read_table(T_SYSLOG);
    ASSERT_EQ(6u, syslog.rows.size());
    EXPECT_EQ(600, int_col(syslog.rows[0], "tqsSyslogServerPort"));
    // The port stored for row 7 must not spill into another row: those without a stored value keep
    // the default 514.
    for (int i = 1; i < 6; i++)
        EXPECT_EQ(514, int_col(syslog.rows[i], "tqsSyslogServerPort"));
    auto aaa = read_table(T_AAA);
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(1812, int_col(aaa.rows[i], "tqsRemoteAAAServerPort"));
        EXPECT_EQ(i + 1, int_col(aaa.rows[i], "tqsRemoteAAAServerIndex"));
    }
    auto tftp = read_table(T_TFTP);
    // Session indexes start at 1, so stored row 2 is found at position 1.
    EXPECT_EQ("fw.bin", text_col(tftp.rows[1], "tqsTorvTftpSessFileName"));
    EXPECT_TRUE(testlog::contains("stored row 9 has no place, skipped"));
    EXPECT_TRUE(testlog::contains("stored row 7 has no place, skipped"));

    // Sys lists every stored location in loccmp order.
    auto sys = read_table(TABLE_SYS);
    // Five locations were stored, and the three that had no place in their own tables are listed
    // here as well. A strictly negative comparison between neighbours also rules out duplicates.
    ASSERT_EQ(5u, sys.locs.size());
    for (size_t i = 1; i < sys.locs.size(); i++)
        EXPECT_LT(loccmp(&sys.locs[i - 1], &sys.locs[i]), 0);
    expect_published(TABLE_SYS);
}

// A login database written with utmpdump from its text form.
TEST_F(WriterTest, UserSessionsFromTheLoginDatabaseSortedByPid)
{
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    GTEST_SKIP() << "the build host's utmpdump writes the host's login record layout";
#endif
    {
        // The records are deliberately out of pid order: 412, 99, 250. The stream lives in a block
        // of its own so that it is flushed and closed before the shell command reads the file.
        std::ofstream f("utmp.txt");
        f << "[7] [00412] [ts/1] [alice   ] [pts/1       ] [10.0.0.7            ] [10.0.0.7       ] "
             "[2026-12-14T10:00:00,000000+00:00]\n";
        f << "[7] [00099] [tty1] [root    ] [tty1        ] [                    ] [0.0.0.0        ] "
             "[2026-12-14T09:00:00,000000+00:00]\n";
        f << "[8] [00250] [ts/2] [        ] [pts/2       ] [                    ] [0.0.0.0        ] "
             "[2026-12-14T09:30:00,000000+00:00]\n";
    }
    ASSERT_EQ(0, system("utmpdump -r < utmp.txt > utmp 2>/dev/null"));
    // Pins the position in the writer list to table 41, so a change in that list fails here and
    // not as a puzzling mismatch in the rows.
    ASSERT_EQ(41u, table_writers[32].table);
    ASSERT_EQ(0, write_one_table(tree, &table_writers[32]));
    auto s = read_table(41);
    ASSERT_EQ(3u, s.rows.size());
    // The expected order is by pid, and the three arrays run in parallel: position 1 is the record
    // of type 8, which has no user but still gets a row.
    const int pids[] = {99, 250, 412};
    const char *lines[] = {"tty1", "pts/2", "pts/1"};
    const char *users[] = {"root", "", "alice"};
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pids[i], int_col(s.rows[i], "tqsUserSessionPID"));
        EXPECT_EQ(lines[i], text_col(s.rows[i], "tqsUserSessionLine"));
        EXPECT_EQ(users[i], text_col(s.rows[i], "tqsUserSessionUser"));
        // The pid is the row's index as well as a column, so location and row must agree.
        EXPECT_EQ(static_cast<uint32_t>(pids[i]), s.locs[i].idx[0]);
    }
    EXPECT_EQ("10.0.0.7", text_col(s.rows[2], "tqsUserSessionHost"));
    EXPECT_EQ("", text_col(s.rows[0], "tqsUserSessionHost"));
    EXPECT_EQ(8, int_col(s.rows[1], "tqsUserSessionType"));
    expect_published(41);
}

// ---- element tables ------------------------------------------------------------------------

int32_t zone_oper = 201005;
// Answers the operational value only. The 201005 it returns is an interface index, chassis *
// 100000 + slot * 1000 + port, and is taken apart by the writer into chassis 2, slot 1, port 5.
int get_zone(element *, int32_t *v, int get_op)
{
    if (get_op != GET_OP_OPER)
        return CSL_NO_VALUE;
    *v = zone_oper;
    return 0;
}
// Port 1 of each slot gives the value for which the VOA table leaves a port out; the other ports
// give an ordinary one and get their rows.
int get_rx_attenu(element *e, int32_t *v, int)
{
    *v = e->id == 1 ? -200000 : 5;
    return 0;
}
// Ports other than the first answer that they have no value, which leaves them without a
// statistics row. The interface index goes into the first four bytes, where the test later reads
// it back.
int stats_of_first_ports(element *e, uint8_t *buf)
{
    if (e->id != 1)
        return CSL_NO_VALUE;
    memset(buf, 0, PORT_STATS_SIZE);
    uint32_t ifindex = element_ifindex(e);
    memcpy(buf, &ifindex, sizeof ifindex);
    return 0;
}
void two_leds(element *, int32_t *n)
{
    *n = 2;
}
int two_banks(element *, int32_t *banks, int)
{
    *banks = 2;
    return 0;
}

// Starts from the default operations and replaces a few, so the remaining calls behave as for an
// ordinary port. The lambda is run at once because the finished object is const.
const PortOps table_port_ops = [] {
    PortOps ops = default_port_ops;
    ops.getZoneIfIndex = get_zone;
    ops.getRxAttenu = get_rx_attenu;
    ops.getStats = stats_of_first_ports;
    return ops;
}();

// With no description call the LED writer has to make up its own text, such as LED(1.2.1).
const SlotOps test_slot_ops = [] {
    SlotOps ops = default_slot_ops;
    ops.getMaxLed = two_leds;
    ops.getLedDescription = nullptr;
    return ops;
}();

// Two banks are reported but there is no call to describe them, so the rows must be filled without
// the driver's help.
const ElementOps banked_slot_elem_ops = [] {
    ElementOps ops = default_slot_elem_ops;
    ops.getNVAreaBanks = two_banks;
    ops.get_nv_area_info = nullptr;
    return ops;
}();

// Builds one chassis with 16 slot positions and modules in 2, 5 and 9, each with three ports. The
// vector holds them in that order, so slots[1] is slot 5, whose row is at position 4 of the slot
// table.
class ElementTables : public WriterTest {
protected:
    void SetUp() override
    {
        WriterTest::SetUp();
        chassis1 = add(nullptr, ELEMENT_CHASSIS, 1, 16);
        to_chassis(chassis1)->row = lookup_chassis(1, 0);
        to_chassis(chassis1)->chassis_ops = &default_sbt_chassis_ops;
        for (int32_t id : {2, 5, 9}) {
            element *s = add(chassis1, ELEMENT_SLOT, id, 3);
            to_slot(s)->row = lookup_slot(457, 0);
            to_slot(s)->slot_ops = &test_slot_ops;
            slots.push_back(s);
            for (int32_t p = 1; p <= 3; p++) {
                element *e = add(s, ELEMENT_PORT, p, 0);
                to_port(e)->port_ops = &table_port_ops;
            }
        }
        // Slot 2 alone reports NV banks through the test's own driver.
        slots[0]->ops = &banked_slot_elem_ops;
    }

    element *chassis1 = nullptr;
    std::vector<element *> slots;
};

TEST_F(ElementTables, SlotPortLedAndNvRows)
{
    // Port 1.5.2 is not present: its row is left out, never left unfilled.
    element *absent = findChild(slots[1], 2, ELEMENT_PORT, 0);
    absent->flags &= ~ELEM_PLUGGED_IN;
    write_tables(tree);
    for (int i = TABLE_WRITER_FIRST_DYNAMIC; i < TABLE_WRITER_COUNT; i++)
        expect_published(table_writers[i].table);

    auto slot_rows = read_table(TABLE_SLOT);
    // There is a row for each of the 16 positions, occupied or not. The loop passes over the three
    // modules and checks the 13 fillers.
    ASSERT_EQ(16u, slot_rows.rows.size());
    int empty = 0;
    for (int i = 0; i < 16; i++) {
        const auto &row = slot_rows.rows[i];
        EXPECT_EQ(static_cast<uint32_t>(i + 1), slot_rows.locs[i].idx[1]);
        if (i + 1 == 2 || i + 1 == 5 || i + 1 == 9)
            continue;
        empty++;
        std::string name = "Chas 1 Slot " + std::to_string(i + 1);
        EXPECT_EQ(name, text_col(row, "tqsTorvSlotName"));
        EXPECT_EQ(name, text_col(row, "tqsTorvSlotDescr"));
        EXPECT_EQ(0, int_col(row, "tqsTorvSlotType"));
        EXPECT_EQ(1, int_col(row, "tqsTorvSlotOperationType"));
        EXPECT_EQ(0, int_col(row, "tqsTorvSlotNumberOfPorts"));
        EXPECT_EQ(1, int_col(row, "tqsTorvSlotModuleSlot"));
    }
    EXPECT_EQ(13, empty);
    EXPECT_EQ(3, int_col(slot_rows.rows[1], "tqsTorvSlotNumberOfPorts"));

    auto ports = read_table(TABLE_PORT);
    ASSERT_EQ(8u, ports.rows.size());
    // Held while find_port searches it and given back with put_table. Every published location
    // must be found and the absent port's must not.
    table_cache *tc = get_table(TABLE_PORT);
    for (const location &l : ports.locs)
        EXPECT_NE(nullptr, find_port(tc, &l)) << l.text;
    location gone = absent->loc;
    EXPECT_EQ(nullptr, find_port(tc, &gone));
    put_table(tc);
    // The first port row shows 201005 in its three parts: port 5, slot 1, chassis 2.
    EXPECT_EQ(5, int_col(ports.rows[0], "tqsTorvPortZoneIdOper"));
    EXPECT_EQ(1, int_col(ports.rows[0], "tqsTorvPortZoneSlotOper"));
    EXPECT_EQ(2, int_col(ports.rows[0], "tqsTorvPortZoneChassisOper"));

    auto leds = read_table(17);
    // Three slots with two LEDs each. The third index of a location is the LED number, so the
    // second row is LED 2 of slot 1.2.
    ASSERT_EQ(6u, leds.rows.size());
    EXPECT_EQ("LED(1.2.1)", text_col(leds.rows[0], "tqsTorvLedDescription"));
    EXPECT_EQ(2u, leds.locs[1].idx[2]);
    // Writing the tables also leaves a summary in the slot's description. It is read by its
    // length, so the test does not rely on a terminator.
    std::string summary(slots[0]->description.buf, static_cast<size_t>(slots[0]->description.len));
    EXPECT_EQ(0u, summary.rfind("slid:", 0)) << summary;
    EXPECT_NE(std::string::npos, summary.find("led2:"));

    auto nv = read_table(10);
    ASSERT_GE(nv.rows.size(), 2u);
    int banks = 0;
    for (size_t i = 0; i < nv.rows.size(); i++) {
        // Interface index 102000 is slot 2 of chassis 1 itself, with port 0. Rows of other
        // elements are passed over, and the banks of this one must count up from 0 without a gap.
        if (int_col(nv.rows[i], "tqsTorvSysNVAreaIfIndex") != 102000)
            continue;
        EXPECT_EQ(banks, int_col(nv.rows[i], "tqsTorvSysNVAreaBank"));
        EXPECT_EQ(1, int_col(nv.rows[i], "tqsTorvSysNVAreaStatus"));
        banks++;
    }
    EXPECT_EQ(2, banks);

    auto voa = read_table(59);
    EXPECT_EQ(6u, voa.rows.size());  // port 1 of each slot answers -200000; 1.5.2 counts (present flag)
    for (const auto &row : voa.rows)
        EXPECT_NE(1, int_col(row, "tqsSigCondVoaPortIfIndex") % 1000);

    auto stats = read_table(TABLE_PORT_STATS);
    ASSERT_EQ(3u, stats.rows.size());
    tc = get_table(TABLE_PORT_STATS);
    for (const auto &row : stats.rows) {
        uint32_t ifindex;
        // Copied out because a row is a plain byte vector. The index is then turned back into a
        // location, which must lead to a row again.
        memcpy(&ifindex, row.data(), sizeof ifindex);
        location l;
        loc_from_ifindex(&l, ifindex);
        EXPECT_NE(nullptr, find_port_stats_row(tc, &l)) << l.text;
    }
    put_table(tc);
    absent->flags |= ELEM_PLUGGED_IN;
}

// Drivers that answer more when writing than when counting: the rows stay
// within the count (the sanitizer watches the files' mappings).
int led_calls;
// The first three calls answer 1, one for each slot while the rows are counted, which makes three.
// Later calls answer 4, more than there is room for.
void growing_leds(element *, int32_t *n)
{
    *n = led_calls++ < 3 ? 1 : 4;
}
int bank_calls;
// Answers 1 once, for the count, and 3 from then on. The counter is global, so the test sets it
// back to zero before writing.
int growing_banks(element *, int32_t *banks, int)
{
    *banks = bank_calls++ < 1 ? 1 : 3;
    return 0;
}
int one_jumper(element *)
{
    return 1;
}
// Fills no more than the room it is given but claims five rows beyond it, so a writer that trusted
// the returned number would run past the end of its rows.
int too_many_jumpers(element *e, jumper_row *rows, int room)
{
    for (int i = 0; i < room; i++) {
        rows[i] = {};
        rows[i].tqsJumperIfIndex = element_ifindex(e);
        rows[i].tqsJumperIndex = static_cast<uint32_t>(i + 1);
    }
    return room + 5;
}

const SlotOps growing_slot_ops = [] {
    SlotOps ops = default_slot_ops;
    ops.getMaxLed = growing_leds;
    return ops;
}();

const ElementOps growing_slot_elem_ops = [] {
    ElementOps ops = default_slot_elem_ops;
    ops.getNVAreaBanks = growing_banks;
    ops.get_nv_area_info = nullptr;
    ops.getJumperCount = one_jumper;
    ops.getJumperTable = too_many_jumpers;
    return ops;
}();

// A column nobody sets (the module's type, its description) read as an
// object answers what the last pass published; before any publication,
// and for its default, it answers what the store makes of the leaf.
TEST_F(ElementTables, ColumnsNobodySetsReadAsPublished)
{
    constexpr uint32_t TAG_SLOT_TYPE = 222;
    const location slot = slots[1]->loc;
    int32_t unpublished = 0;
    // Read before any table has been written: this is the store's own answer, and the request for
    // the default at the end must give it again.
    ASSERT_EQ(0, csl_integer_get(&slot, TAG_SLOT_TYPE, &unpublished, GET_OP_OPER));

    write_tables(tree);
    auto rows = read_table(TABLE_SLOT);
    const int32_t type = int_col(rows.rows[4], "tqsTorvSlotType");
    // If the two values were equal, the checks below could not tell a published answer from an
    // unpublished one.
    ASSERT_NE(unpublished, type) << "a type the unpublished answer would not show";
    int32_t value = 0;
    for (int op : {GET_OP_OPER, GET_OP_ADMIN}) {
        SCOPED_TRACE(op);
        ASSERT_EQ(0, csl_integer_get(&slot, TAG_SLOT_TYPE, &value, op));
        EXPECT_EQ(type, value);
    }
    ASSERT_EQ(0, csl_integer_get(&slot, TAG_SLOT_TYPE, &value, GET_OP_DEFAULT));
    EXPECT_EQ(unpublished, value);
    char *descr = nullptr;
    ASSERT_EQ(0, csl_string_get(&slot, find_csl_from_name("tqsTorvSlotDescr"), &descr, nullptr, GET_OP_OPER));
    EXPECT_STREQ(text_col(rows.rows[4], "tqsTorvSlotDescr").c_str(), descr);
    free(descr);
}

TEST_F(ElementTables, DriversAnsweringMoreWhenWritingStayWithinTheCount)
{
    // The counters decide which call counts as the first, so they have to start at zero, and the
    // tables are then written one by one instead of in a full pass.
    led_calls = 0;
    bank_calls = 0;
    for (element *s : slots)
        to_slot(s)->slot_ops = &growing_slot_ops;
    slots[0]->ops = &growing_slot_elem_ops;
    ASSERT_EQ(0, write_a_table(tree, 17));
    EXPECT_EQ(3u, read_table(17).rows.size());
    ASSERT_EQ(0, write_a_table(tree, 10));
    // The surplus banks are refused with a message that names the slot, and the table is still
    // published.
    EXPECT_TRUE(testlog::contains("1.2: not enough room for fill rows!"));
    ASSERT_EQ(0, write_a_table(tree, 49));
    EXPECT_EQ(1u, read_table(49).rows.size());
    for (uint32_t t : {17u, 10u, 49u})
        expect_published(t);
}

// A long summary is split over several rows of at most 500 bytes, while a slot with nothing to say
// still gets a single empty row.
TEST_F(ElementTables, SlotFaceRowsOfFiveHundredBytes)
{
    write_tables(tree);
    // Summaries as the element writers left them, then one long one.
    sbuf &s = slots[0]->description;
    // Setting the length to zero discards what the writers left, so the text is exactly 1200 bytes
    // and splits into 500 + 500 + 200.
    s.len = 0;
    sbprintf(&s, "%s", std::string(1200, 'x').c_str());
    // The summaries of the ports are emptied too, so that the slot's own text is all there is to
    // split.
    for (list_head *p = slots[0]->children.next; p != &slots[0]->children; p = p->next)
        list_entry(p, element, siblings)->description.len = 0;
    for (list_head *p = slots[1]->children.next; p != &slots[1]->children; p = p->next)
        list_entry(p, element, siblings)->description.len = 0;
    slots[1]->description.len = 0;
    // Runs this writer alone: a full pass would let the element writers fill the summaries again.
    // The check that follows confirms that it is the writer of table 18.
    ASSERT_EQ(0, write_one_table(tree, &table_writers[26]));
    expect_published(18);
    auto face = read_table(18);
    // Three rows for slot 2, one for slot 5 and at least one for slot 9, whose summary was left as
    // it was.
    ASSERT_GE(face.rows.size(), 5u);
    const uint32_t want[] = {500, 500, 200};
    for (int i = 0; i < 3; i++) {
        const MIB_OctetString *os = reinterpret_cast<const MIB_OctetString *>(
            face.rows[i].data() + column_leaf("tqsTorvSlotFaceSummary")->offset);
        EXPECT_EQ(want[i], os->cur_len) << i;
        EXPECT_EQ(static_cast<int32_t>(i + 1), int_col(face.rows[i], "tqsTorvSlotFaceRowIndex"));
    }
    // Position 3 follows the three parts of slot 2, so it must be slot 5, with a length of 0.
    const MIB_OctetString *empty = reinterpret_cast<const MIB_OctetString *>(
        face.rows[3].data() + column_leaf("tqsTorvSlotFaceSummary")->offset);
    EXPECT_EQ(5, int_col(face.rows[3], "tqsTorvSlotFaceSlotIndex"));
    EXPECT_EQ(0u, empty->cur_len);
}

TEST_F(ElementTables, ServiceFeatureRows)
{
    auto port_at = [](element *s, int32_t id) { return findChild(s, id, ELEMENT_PORT, 0)->loc; };
    location p21 = port_at(slots[0], 1), p22 = port_at(slots[0], 2), p23 = port_at(slots[0], 3);
    // The two ports differ only in the stored text: "N/A" takes port 1 out of table 50, while an
    // empty text leaves port 2 in it.
    store_text(p21, 906, "N/A");
    store_text(p22, 906, "");
    // The same kind of pair for table 51: -1 takes slot 2 out and 0 keeps slot 5 in.
    store(slots[0]->loc, 915, -1);
    store(slots[1]->loc, 915, 0);
    // This value gives port 3 its row in table 36, and that row must carry the location of the
    // port itself.
    store(p23, 763, 2);
    init_write_table();
    write_tables(tree);

    auto fwd = read_table(50);
    bool has21 = false, has22 = false;
    for (const auto &row : fwd.rows) {
        has21 |= int_col(row, "tqsVlanFwdIfIndex") == 102001;
        // 102002 is chassis 1, slot 2, port 2; the slots looked for in the next table end in 000.
        has22 |= int_col(row, "tqsVlanFwdIfIndex") == 102002;
    }
    EXPECT_FALSE(has21);
    EXPECT_TRUE(has22);

    auto control = read_table(51);
    bool has2 = false, has5 = false;
    for (const auto &row : control.rows) {
        has2 |= int_col(row, "tqsVlanControlIfIndex") == 102000;
        has5 |= int_col(row, "tqsVlanControlIfIndex") == 105000;
    }
    EXPECT_FALSE(has2);
    EXPECT_TRUE(has5);

    auto msx = read_table(36);
    bool at_port = false;
    for (size_t i = 0; i < msx.rows.size(); i++)
        if (int_col(msx.rows[i], "tqsSffMsxPhysicalIfIndex") == 102003) {
            at_port = true;
            EXPECT_EQ(0, loccmp(&msx.locs[i], &p23));
        }
    EXPECT_TRUE(at_port);

    auto patterns = read_table(56);
    ASSERT_EQ(12u, patterns.rows.size());
    EXPECT_EQ("", text_col(patterns.rows[0], "tqsPrbsPatternName"));
    EXPECT_EQ("alternatingOnes", text_col(patterns.rows[11], "tqsPrbsPatternName"));
    EXPECT_EQ("PRBS 31", text_col(patterns.rows[6], "tqsPrbsPatternDesc"));
}

// A traffic generator whose module holds 48 header bytes (0, 1, ... 47)
// and a destination address.
int tg_action(element *, int32_t *value, int)
{
    *value = 3;
    return 0;
}

// Refuses before writing anything when the room is too small, and sets the current length only
// after the bytes are in place.
int tg_octets(MIB_OctetString *value, uint32_t n, uint8_t first)
{
    if (value->max_len < n)
        return -1;
    for (uint32_t i = 0; i < n; i++)
        value->data[i] = static_cast<uint8_t>(first + i);
    value->cur_len = n;
    return 0;
}

int tg_headers(element *, MIB_OctetString *value, int)
{
    return tg_octets(value, 48, 0);
}

int tg_da(element *, MIB_OctetString *value, int)
{
    return tg_octets(value, 6, 0xa0);
}

const PortOps traffic_gen_port_ops = [] {
    PortOps ops = table_port_ops;
    ops.getTrafficGenAction = tg_action;
    ops.getTrafficGenHeaders = tg_headers;
    ops.getTrafficGenDa = tg_da;
    return ops;
}();

// Front ends read the traffic generator's file with its published row of
// 164 bytes: the headers column shows what its room there holds, and the
// columns behind it stay where they were.
TEST_F(ElementTables, TrafficGenRowsKeepTheirPublishedLayout)
{
    const oid_entry *headers = column_leaf("tqsSlaTrafficGenHeaders");
    EXPECT_EQ(48u, headers->size / 3);  // what a client may set
    // The stored setting and the published column differ in size: 48 bytes may be set, but the row
    // has room for 8. With 8 bytes of lengths in front the column takes 16, which is why the next
    // one starts at 36 + 16 = 52.
    EXPECT_EQ(8u, oid_row_octet_room(headers));
    element *p = findChild(slots[2], 1, ELEMENT_PORT, 0);
    to_port(p)->port_ops = &traffic_gen_port_ops;
    init_write_table();
    write_tables(tree);

    auto rows = read_table(53);
    // One port has the traffic generator calls, port 1 of slot 9, so there is one row, with index
    // 109001.
    ASSERT_EQ(1u, rows.rows.size());
    const std::vector<uint8_t> &row = rows.rows[0];
    ASSERT_EQ(164u, row.size());
    EXPECT_EQ(109001, int_col(row, "tqsSlaTrafficGenIfIndex"));
    const auto cur = [&](size_t at) {  // an octet column's length word
        uint32_t n;
        memcpy(&n, row.data() + at, sizeof n);
        return n;
    };
    EXPECT_EQ(36, column_leaf("tqsSlaTrafficGenHeaders")->offset);
    // The driver delivers 48 bytes and refuses any smaller buffer, so the value has to be fetched
    // whole and then cut: the row shows a length of 8 and the bytes 0 to 7.
    EXPECT_EQ(8u, cur(36));
    for (uint8_t i = 0; i < 8; i++)
        EXPECT_EQ(i, row[36 + 8 + i]);
    EXPECT_EQ(52, column_leaf("tqsSlaTrafficGenDa")->offset);
    // The six address bytes begin at 52 + 8 = 60. Headers copied uncut would have run over them.
    EXPECT_EQ(6u, cur(52));
    EXPECT_EQ(0xa0, row[52 + 8]);
    EXPECT_EQ(156, column_leaf("tqsSlaTrafficGenPatternType")->offset);
}

}  // namespace

namespace {

// The pattern table read at fixed offsets, as a reader that knows only the
// row layout {index, name[256], description[256]} sees it.
TEST_F(WriterTest, PrbsPatternRowsAtTheirFixedOffsets)
{
    // Follows from the layout: the index takes 4 bytes, the description starts at 4 + 256 = 260
    // and the row ends at 260 + 256 = 516.
    constexpr size_t NAME = 4, DESC = 260, TEXT = 256, ROW = 516;
    // The position in this list is the index expected in the row, so entries must stay in order;
    // index 0 has empty texts.
    const struct {
        const char *name, *description;
    } want[] = {
        {"", ""}, {"none", "None"}, {"prbs7", "PRBS 7"}, {"prbs9", "PRBS 9"}, {"prbs15", "PRBS 15"},
        {"prbs23", "PRBS 23"}, {"prbs31", "PRBS 31"}, {"cjt", "CJT"}, {"cr", "CR"}, {"cs", "CS"},
        {"allOnes", "All 1s"}, {"alternatingOnes", "Alternating 1s"},
    };
    init_write_table();
    write_tables(tree);
    auto patterns = read_table(56);
    ASSERT_EQ(std::size(want), patterns.rows.size());
    for (size_t i = 0; i < std::size(want); i++) {
        SCOPED_TRACE(want[i].name);
        const std::vector<uint8_t> &row = patterns.rows[i];
        ASSERT_EQ(ROW, row.size());
        uint32_t index = 0;  // table files are in host order
        memcpy(&index, row.data(), sizeof index);
        EXPECT_EQ(i, index);
        const char *base = reinterpret_cast<const char *>(row.data());
        // Bounded by the width of the field, so a text that lacked its terminator would show up as
        // a mismatch and not be read on into the next field.
        EXPECT_EQ(want[i].name, std::string(base + NAME, strnlen(base + NAME, TEXT)));
        EXPECT_EQ(want[i].description, std::string(base + DESC, strnlen(base + DESC, TEXT)));
    }
}

}  // namespace
