// Magic-table rows through the store: the channel monitor's channel rows of
// two ports and the service module's flow rows of one slot, with the rows
// the drivers were handed recorded.
#include "libtagtree/configset.h"
#include "sbtd/core/driver.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/service_rows.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/csl/codes.h"
#include "sbtd/csl/csl_paths.h"
#include "sbtd/csl/magic_tables.h"
#include "sbtd/csl/table_rows.h"
#include "sbtd/csl/write_table.h"
#include "sbtd/csl/writeq.h"
#include "table_check.h"
#include "writer_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t T_FLOW = 29, T_CHANNEL = 45;
constexpr uint32_t TAG_FLOW_STATUS = 525, TAG_RX_POWER_MIN = 877, TAG_SLOT_NAME_COLUMN = 229;

std::vector<OsaChannelRow> channel_rows_applied;
std::vector<flow_cfg_row> flow_rows_applied;

// Takes thresholds only for a channel the port has, as the module does.
int record_channel_row(element *e, const OsaChannelRow *row, int set_op)
{
    const osa_record *osa = to_port(e)->osa;
    bool known = false;
    for (int i = 0; osa && i < osa->nchannels; i++)
        known = known || osa->channels[i].frequency_nominal == row->frequency_nominal;
    if (set_op == SET_OP_SUPPORTED)
        return 0;
    if (!known)
        return CSL_REFUSED;
    if (set_op == SET_OP_COMMIT)
        channel_rows_applied.push_back(*row);
    return 0;
}

std::vector<int> flow_row_ops;  // every set operation the driver saw, -1 marking no row

int record_flow_row(element *, const flow_cfg_row *row, int set_op)
{
    flow_row_ops.push_back(row ? set_op : -1);
    if (set_op == SET_OP_COMMIT && row)
        flow_rows_applied.push_back(*row);
    return 0;
}

// Three operational flow rows (VLAN 30, 10, 20) and one default row; the
// table member has no selector, so it gives the rows last sized.
bool flow_defaults_asked;

int flow_size(element *, int get_op)
{
    flow_defaults_asked = get_op == GET_OP_DEFAULT;
    return flow_defaults_asked ? 1 : 3;
}

int flow_table(element *, flow_cfg_row *rows)
{
    const bool defaults = flow_defaults_asked;
    const uint32_t vids[] = {30, 10, 20};
    for (int i = 0; i < (defaults ? 1 : 3); i++) {
        rows[i] = {};
        rows[i].chassis = 1;
        rows[i].slot = 2;
        rows[i].vid = defaults ? 1 : vids[i];
        rows[i].row_status = 1;
    }
    return 0;
}

int take_attenuation(element *, int32_t, int)
{
    return 0;
}

const PortOps channel_port_ops = [] {
    PortOps ops = default_port_ops;
    ops.setChannelRow = record_channel_row;
    ops.setAttenuation = take_attenuation;
    return ops;
}();

const SlotOps flow_slot_ops = [] {
    SlotOps ops = default_slot_ops;
    ops.setFlowCfgRow = record_flow_row;
    ops.getFlowCfgSize = flow_size;
    ops.getFlowCfgTable = flow_table;
    return ops;
}();

OsaChannelRow channel(uint32_t ifindex, uint32_t freq, uint32_t min)
{
    OsaChannelRow r = {};
    r.ifindex = ifindex;
    r.frequency_nominal = freq;
    r.rx_power_min = min;
    r.rx_power_max = min + 10;
    r.osnr_min = 7;
    r.osnr_max = 9;
    return r;
}

class MagicTables : public TableWriterTest {
protected:
    void SetUp() override
    {
        TableWriterTest::SetUp();
        channel_rows_applied.clear();
        flow_rows_applied.clear();
        flow_row_ops.clear();
        element *c = add(nullptr, ELEMENT_CHASSIS, 1, 16);
        to_chassis(c)->row = lookup_chassis(1, 0);
        to_chassis(c)->chassis_ops = &default_sbt_chassis_ops;
        slot12 = add(c, ELEMENT_SLOT, 2, 2);
        to_slot(slot12)->row = lookup_slot(457, 0);
        to_slot(slot12)->slot_ops = &flow_slot_ops;
        // Each port reports its channels out of frequency order.
        const uint32_t freqs[2][2] = {{193100, 193000}, {192900, 0}};
        for (int32_t id = 1; id <= 2; id++) {
            element *p = add(slot12, ELEMENT_PORT, id, 0);
            to_port(p)->port_ops = &channel_port_ops;
            osa_record *osa = static_cast<osa_record *>(calloc(1, sizeof(osa_record)));
            int n = id == 1 ? 2 : 1;
            osa->channels = static_cast<OsaChannelRow *>(calloc(static_cast<size_t>(n), sizeof(OsaChannelRow)));
            osa->nchannels = n;
            for (int i = 0; i < n; i++)
                osa->channels[i] = channel(element_ifindex(p), freqs[id - 1][i], 100 + static_cast<uint32_t>(i));
            to_port(p)->osa = osa;
        }
    }

    void TearDown() override
    {
        for (list_head *p = slot12->children.next; p != &slot12->children; p = p->next) {
            port *pt = to_port(list_entry(p, element, siblings));
            osa_free(pt->osa);
            free(pt->osa);
            pt->osa = nullptr;
        }
        TableWriterTest::TearDown();
    }

    element *slot12 = nullptr;
};

TEST_F(MagicTables, ChannelRowsComeOutGroupedByPortAndSortedByFrequency)
{
    EXPECT_EQ(3, csl_count_table_rows(tree, T_CHANNEL));
    ASSERT_EQ(0, write_a_table(tree, T_CHANNEL));
    table_check::expect_published(T_CHANNEL);
    auto rows = table_check::read_table(T_CHANNEL);
    ASSERT_EQ(3u, rows.locs.size());
    const uint32_t want[3][2] = {{102001, 193000}, {102001, 193100}, {102002, 192900}};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(want[i][0], rows.locs[i].idx[0]);
        EXPECT_EQ(want[i][1], rows.locs[i].idx[1]);
        EXPECT_EQ(want[i][1], col_value(rows.rows[i].data(), "tqsOsaChannelFrequencyNominal"));
    }
}

// Modules report spectrum entries in any order; readers bisect by
// (ifIndex, wavelength).
TEST_F(MagicTables, SpectrumEntriesArePublishedByWavelength)
{
    osa_record *osa = to_port(findChild(slot12, 1, ELEMENT_PORT, 0))->osa;
    const uint32_t waves[] = {1550, 1530, 1560, 1540};
    osa->spectrum = static_cast<OsaSpectrumRow *>(calloc(4, sizeof(OsaSpectrumRow)));
    osa->nspectrum = 4;
    for (int i = 0; i < 4; i++)
        osa->spectrum[i] = {102001, waves[i], 0, static_cast<int32_t>(waves[i] * 10)};
    ASSERT_EQ(0, write_a_table(tree, 44));
    table_check::expect_published(44);
    auto rows = table_check::read_table(44);
    ASSERT_EQ(4u, rows.rows.size());
    const uint32_t sorted[] = {1530, 1540, 1550, 1560};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(sorted[i], rows.locs[i].idx[1]);
        EXPECT_EQ(sorted[i] * 10, col_value(rows.rows[i].data(), "tqsOsaSpectrumRxPowerOper"));
    }
}

TEST_F(MagicTables, SettingAThresholdOfAHardwareRowStoresAndQueuesTheWholeRow)
{
    ASSERT_EQ(0, write_a_table(tree, T_CHANNEL));
    location loc = row_loc(T_CHANNEL, {102001, 193000});
    ASSERT_EQ(0, csl_integer_set(&loc, TAG_RX_POWER_MIN, 55, SET_OP_COMMIT, &message));
    csl_array *ary = csl_find_loc(&loc);
    ASSERT_NE(nullptr, ary);
    for (uint32_t tag : {877u, 878u, 880u, 881u})
        EXPECT_NE(nullptr, csl_array_find(ary, tag)) << tag;
    EXPECT_EQ(55, csl_array_find(ary, 877)->v.d.i32);
    EXPECT_EQ(111, csl_array_find(ary, 878)->v.d.i32);
    process_writeq();
    ASSERT_EQ(1u, channel_rows_applied.size());
    const OsaChannelRow &r = channel_rows_applied[0];
    EXPECT_EQ(102001u, r.ifindex);
    EXPECT_EQ(193000u, r.frequency_nominal);
    EXPECT_EQ(55u, r.rx_power_min);
    EXPECT_EQ(111u, r.rx_power_max);
    // The republished table shows the stored threshold.
    auto rows = table_check::read_table(T_CHANNEL);
    EXPECT_EQ(55u, col_value(rows.rows[0].data(), "tqsOsaChannelRxPowerMin"));
}

// A row without a status column is the module's own: one the module
// refuses reaches the caller at once and is neither stored nor queued.
TEST_F(MagicTables, AThresholdOfAChannelThePortLacksIsRefusedBeforeAnythingIsStored)
{
    ASSERT_EQ(0, write_a_table(tree, T_CHANNEL));
    location loc = row_loc(T_CHANNEL, {102001, 100000000});
    for (int op : {SET_OP_CHECK, SET_OP_COMMIT}) {
        SCOPED_TRACE(op);
        sbfree(&message);
        EXPECT_NE(0, csl_integer_set(&loc, TAG_RX_POWER_MIN, -5000, op, &message));
        EXPECT_NE(std::string::npos, std::string(message.buf ? message.buf : "").find("failed"));
        EXPECT_EQ(nullptr, csl_find_loc(&loc));
    }
    process_writeq();
    EXPECT_TRUE(channel_rows_applied.empty());
    location known = row_loc(T_CHANNEL, {102001, 193100});
    EXPECT_EQ(0, csl_integer_set(&known, TAG_RX_POWER_MIN, -5000, SET_OP_CHECK, &message));
}

// A row no element holds, or whose element is of another kind, is refused
// at the check and at the commit, and nothing of it is stored or queued.
TEST_F(MagicTables, ARowNoElementHoldsIsRefusedBeforeAnythingIsStored)
{
    element *plain = add(slot12->parent, ELEMENT_SLOT, 3, 2);
    to_slot(plain)->row = lookup_slot(457, 0);
    to_slot(plain)->slot_ops = &default_slot_ops;
    constexpr uint32_t TAG_FLOW_IR = 527, TAG_VOA_FLOW_ATTENUATION = 1095, T_VOA_FLOW = 60;
    struct {
        const char *name;
        location loc;
        uint32_t tag;
        int32_t value;
    } cases[] = {
        {"a slot past the chassis's", row_loc(T_FLOW, {1, 99, 10, 3}), TAG_FLOW_IR, 5},
        {"a chassis that is not there", row_loc(T_FLOW, {4294967295u, 2, 10, 3}), TAG_FLOW_IR, 5},
        {"a module without flows", row_loc(T_FLOW, {1, 3, 10, 3}), TAG_FLOW_IR, 5},
        {"a port past the module's", row_loc(T_CHANNEL, {102009, 193100}), TAG_RX_POWER_MIN, -5000},
        {"a flow attenuation at a port", row_loc(T_VOA_FLOW, {102001, 1, 1}), TAG_VOA_FLOW_ATTENUATION, 100},
        {"a flow attenuation nowhere", row_loc(T_VOA_FLOW, {999999, 5, 5}), TAG_VOA_FLOW_ATTENUATION, 100},
        {"a flow attenuation at no ifIndex", row_loc(T_VOA_FLOW, {1, 2, 3}), TAG_VOA_FLOW_ATTENUATION, 100},
    };
    for (auto &c : cases) {
        for (int op : {SET_OP_CHECK, SET_OP_COMMIT}) {
            SCOPED_TRACE(std::string(c.name) + (op == SET_OP_CHECK ? " at the check" : " at the commit"));
            sbfree(&message);
            EXPECT_NE(0, csl_integer_set(&c.loc, c.tag, c.value, op, &message));
            EXPECT_NE(std::string::npos, std::string(message.buf ? message.buf : "").find("no element here holds"));
            EXPECT_EQ(nullptr, csl_find_loc(&c.loc));
        }
    }
    process_writeq();
    EXPECT_TRUE(flow_rows_applied.empty());
    EXPECT_TRUE(channel_rows_applied.empty());
    // The rows of the slot and port that hold them are still taken.
    location flow = row_loc(T_FLOW, {1, 2, 10, 3});
    EXPECT_EQ(0, csl_integer_set(&flow, TAG_FLOW_IR, 5, SET_OP_CHECK, &message));
    location known = row_loc(T_CHANNEL, {102001, 193100});
    EXPECT_EQ(0, csl_integer_set(&known, TAG_RX_POWER_MIN, -5000, SET_OP_CHECK, &message));
}

// The SNMP user table is keyed by no element: a row under a text that is
// no user name or engine id is refused at every step before anything of
// it is stored; a user's row is taken.
TEST_F(MagicTables, AnSnmpUserRowNoUserCanHoldIsRefusedBeforeAnythingIsStored)
{
    constexpr uint32_t T_USM_USER = 25, TAG_USM_STORAGE_TYPE = 424, TAG_USM_STATUS = 425;
    auto usm_row = [](const std::string &text) {
        location loc;
        loc_init(&loc, T_USM_USER);
        memcpy(loc.idx, text.data(), std::min(text.size(), sizeof loc.idx - 1));
        loc_s_update(&loc);
        return loc;
    };
    const struct {
        const char *name;
        location loc;
    } cases[] = {
        {"an empty index", usm_row("")},
        {"33 characters", usm_row(std::string(33, 'u'))},
        {"a line break", usm_row("op\nerator")},
        {"a control character", usm_row(std::string("op\x01", 3))},
    };
    for (const auto &c : cases) {
        for (uint32_t tag : {TAG_USM_STATUS, TAG_USM_STORAGE_TYPE}) {
            for (int op : {SET_OP_SUPPORTED, SET_OP_CHECK, SET_OP_COMMIT}) {
                SCOPED_TRACE(std::string(c.name) + " tag " + std::to_string(tag) + " op " + std::to_string(op));
                sbfree(&message);
                location loc = c.loc;
                EXPECT_NE(0, csl_integer_set(&loc, tag, tag == TAG_USM_STATUS ? 4 : 3, op, &message));
                if (op != SET_OP_SUPPORTED) {
                    EXPECT_NE(std::string::npos, std::string(message.buf ? message.buf : "").find("no SNMP user name"));
                }
                EXPECT_EQ(nullptr, csl_find_loc(&loc));
            }
        }
    }
    for (const std::string &held : {std::string("u"), std::string(32, 'u'), std::string("operator one")}) {
        SCOPED_TRACE(held);
        location loc = usm_row(held);
        EXPECT_EQ(0, csl_integer_set(&loc, TAG_USM_STATUS, 4, SET_OP_CHECK, &message));
        EXPECT_EQ(0, csl_integer_set(&loc, TAG_USM_STATUS, 4, SET_OP_COMMIT, &message));
        EXPECT_NE(nullptr, csl_find_loc(&loc));
    }
}

TEST_F(MagicTables, AFlowRowIsStoredAppliedAndDestroyed)
{
    location loc = row_loc(T_FLOW, {1, 2, 10, 3});
    ASSERT_EQ(0, csl_integer_set(&loc, TAG_FLOW_STATUS, 4, SET_OP_COMMIT, &message));
    ASSERT_NE(nullptr, csl_find_loc(&loc));
    // A column of a row not stored as active is not checked with the module.
    EXPECT_EQ(0, csl_integer_set(&loc, 527, 1000, SET_OP_CHECK, &message));
    ASSERT_EQ(0, csl_integer_set(&loc, TAG_FLOW_STATUS, 6, SET_OP_COMMIT, &message));
    EXPECT_EQ(nullptr, csl_find_loc(&loc));
    process_writeq();
    ASSERT_EQ(2u, flow_rows_applied.size());
    EXPECT_EQ(4u, flow_rows_applied[0].row_status);
    EXPECT_EQ(6u, flow_rows_applied[1].row_status);
    for (const flow_cfg_row &r : flow_rows_applied) {
        EXPECT_EQ(1u, r.chassis);
        EXPECT_EQ(2u, r.slot);
        EXPECT_EQ(10u, r.vid);
        EXPECT_EQ(3u, r.priority);
    }
}

// Clients name the port by its OsaPort row (one index, the ifIndex); that
// form once stored the value at the row and never reached the port.
TEST_F(MagicTables, ANewAttenuationEmptiesThePortsChannelRows)
{
    element *p1 = findChild(slot12, 1, ELEMENT_PORT, 0);
    location osa_row = row_loc(43, {102001});
    const struct {
        const char *name;
        location loc;
        int32_t value;
    } cases[] = {{"at the port", p1->loc, 3}, {"at the port's OsaPort row", osa_row, 4}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        to_port(p1)->osa->nchannels = 2;
        ASSERT_EQ(0, write_a_table(tree, T_CHANNEL));
        EXPECT_EQ(0, csl_integer_set(&c.loc, 861, c.value, SET_OP_COMMIT, &message));
        auto rows = table_check::read_table(T_CHANNEL);
        ASSERT_EQ(1u, rows.locs.size());
        EXPECT_EQ(102002u, rows.locs[0].idx[0]);
        table_check::expect_published(44);
        ASSERT_NE(nullptr, csl_get_entry(&p1->loc, 861));
        EXPECT_EQ(c.value, csl_get_entry(&p1->loc, 861)->v.d.i32);
    }
    EXPECT_EQ(nullptr, csl_find_loc(&osa_row));
}

TEST_F(MagicTables, OnlySlotsWhoseModuleTakesFlowRowsSupportTheTable)
{
    EXPECT_EQ(1, csl_table_supported(slot12, T_FLOW));
    EXPECT_EQ(0, csl_table_supported(slot12, 30));  // the default member refuses
    EXPECT_EQ(0, csl_table_supported(findChild(slot12, 1, ELEMENT_PORT, 0), T_FLOW));
    EXPECT_EQ(1, csl_table_supported(findChild(slot12, 1, ELEMENT_PORT, 0), T_CHANNEL));
}

TEST_F(MagicTables, PlugInRestoreAppliesOrReplacesTheStoredRows)
{
    element *p1 = findChild(slot12, 1, ELEMENT_PORT, 0);
    location loc = row_loc(T_CHANNEL, {102001, 193000});
    store(loc, TAG_RX_POWER_MIN, 55);
    store(row_loc(T_CHANNEL, {102002, 192900}), TAG_RX_POWER_MIN, 66);

    // Not configured: the port's own stored row reaches it now.
    csl_restore_tables(p1, 0);
    ASSERT_EQ(1u, channel_rows_applied.size());
    EXPECT_EQ(193000u, channel_rows_applied[0].frequency_nominal);
    EXPECT_EQ(55u, channel_rows_applied[0].rx_power_min);

    // Configured: its administrative rows equal its defaults, so nothing
    // of it stays stored; the other port's row is untouched.
    csl_restore_tables(p1, 1);
    EXPECT_EQ(nullptr, csl_find_loc(&loc));
    location other = row_loc(T_CHANNEL, {102002, 192900});
    EXPECT_NE(nullptr, csl_find_loc(&other));
    EXPECT_EQ(1u, channel_rows_applied.size());
}

// Was: a row stored while the module was away stayed stored and read back
// though the module that came refuses it (a channel its port lacks), and
// rows of a table the element holds none of stayed too.  Both are said and
// dropped; a row the module takes stays.
TEST_F(MagicTables, RowsTheArrivingModuleRefusesAreSaidAndDropped)
{
    element *p1 = findChild(slot12, 1, ELEMENT_PORT, 0);
    location taken = row_loc(T_CHANNEL, {102001, 193000});
    location lacked = row_loc(T_CHANNEL, {102001, 196100});
    store(taken, TAG_RX_POWER_MIN, 55);
    store(lacked, TAG_RX_POWER_MIN, 66);
    testlog::clear();
    csl_restore_tables(p1, 0);
    EXPECT_NE(nullptr, csl_find_loc(&taken));
    EXPECT_EQ(nullptr, csl_find_loc(&lacked));
    EXPECT_EQ(1, testlog::count("refused by the module that came: the row kept for it is dropped\n"));

    // A module that holds no flow rows comes into slot 3.
    element *plain = add(slot12->parent, ELEMENT_SLOT, 3, 0);
    to_slot(plain)->slot_ops = &default_slot_ops;
    location flow = row_loc(T_FLOW, {1, 3, 10, 3});
    store(flow, 527, 5);
    ASSERT_NE(nullptr, csl_find_loc(&flow));
    csl_restore_tables(plain, 0);
    EXPECT_EQ(nullptr, csl_find_loc(&flow));
    EXPECT_EQ(1, testlog::count("1.3: the element holds no rows of "));
}

// Restoring a slot's table defaults: its stored rows go, its rows are
// destroyed, then its default rows created.
TEST_F(MagicTables, RestoringTableDefaultsDestroysTheRowsThenCreatesTheDefaults)
{
    location mine = row_loc(T_FLOW, {1, 2, 10, 3});
    location elsewhere = row_loc(T_FLOW, {1, 7, 10, 3});
    store(mine, TAG_FLOW_STATUS, 1);
    store(elsewhere, TAG_FLOW_STATUS, 1);
    location p1 = findChild(slot12, 1, ELEMENT_PORT, 0)->loc;

    // Another table, or a table of another kind of element, touches nothing
    // and is refused with its reason.
    EXPECT_EQ(-1, restore_table_defaults(&slot12->loc, nullptr, &message, T_CHANNEL));
    EXPECT_EQ(-1, restore_table_defaults(&p1, nullptr, &message, T_FLOW));
    EXPECT_EQ("1.2: no rows of table " + std::to_string(T_CHANNEL) + " lie there\n1.2.1: no rows of table " +
                  std::to_string(T_FLOW) + " lie there\n",
              std::string(message.buf ? message.buf : ""));
    sbfree(&message);
    process_writeq();
    EXPECT_TRUE(flow_rows_applied.empty());
    EXPECT_TRUE(channel_rows_applied.empty());
    EXPECT_NE(nullptr, csl_find_loc(&mine));

    // The stored row and the element's rows, which differ from its defaults.
    EXPECT_EQ(2, restore_table_defaults(&slot12->loc, nullptr, &message, 0));
    EXPECT_EQ(nullptr, csl_find_loc(&mine));
    EXPECT_NE(nullptr, csl_find_loc(&elsewhere));
    process_writeq();
    ASSERT_EQ(4u, flow_rows_applied.size());
    const uint32_t vids[] = {30, 10, 20, 1};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(vids[i], flow_rows_applied[i].vid) << i;
        EXPECT_EQ(i < 3 ? 6u : 4u, flow_rows_applied[i].row_status) << i;
    }
    EXPECT_TRUE(channel_rows_applied.empty());
    EXPECT_EQ("", std::string(message.buf ? message.buf : ""));
}

// Restoring an element's defaults with its children reaches the rows of the
// slot and of each port; the channel rows have no status to mark.
TEST_F(MagicTables, RestoringAnElementsDefaultsRestoresItsRowsAndThoseOfItsPorts)
{
    location flow = row_loc(T_FLOW, {1, 2, 10, 3});
    location threshold = row_loc(T_CHANNEL, {102001, 193000});
    store(flow, TAG_FLOW_STATUS, 1);
    store(threshold, TAG_RX_POWER_MIN, 55);
    EXPECT_EQ(0, csl_restore_defaults(&slot12->loc, nullptr, &message, 1));
    EXPECT_EQ(nullptr, csl_find_loc(&flow));
    EXPECT_EQ(nullptr, csl_find_loc(&threshold));
    process_writeq();
    ASSERT_EQ(4u, flow_rows_applied.size());
    EXPECT_EQ(6u, flow_rows_applied[0].row_status);
    EXPECT_EQ(4u, flow_rows_applied[3].row_status);
    // Port 1's two channels and port 2's one, each read twice (the monitor
    // answers its rows whatever the selector); port 1 first.
    ASSERT_EQ(6u, channel_rows_applied.size());
    EXPECT_EQ(102001u, channel_rows_applied[0].ifindex);
    EXPECT_EQ(102002u, channel_rows_applied[5].ifindex);
    EXPECT_EQ(100u, channel_rows_applied[0].rx_power_min);
}

// A configuration set as text, one line per row: its location's first index
// words and flags, then tag=value/default#flags per item.
std::string show(config_set *set)
{
    std::string out;
    for (config_row *row = config_first_row(set); row; row = config_next_row(set, row)) {
        out += std::to_string(row->loc.table) + ":";
        for (int i = 0; i < row->loc.nidx; i++)
            out += (i ? "." : "") + std::to_string(row->loc.idx[i]);
        out += "#" + std::to_string(row->flags);
        for (config_item *it = config_first_item(row); it; it = config_next_item(row, it)) {
            out += " " + std::to_string(it->tag) + "=" + (it->value ? it->value : "-") + "/" +
                   (it->def ? it->def : "-") + "#" + std::to_string(it->flags);
        }
        out += "\n";
    }
    return out;
}

// The value and default text of one item of a set's first row, as show() writes them.
std::string show_value(config_set *set, uint32_t tag)
{
    config_item *it = find_item(config_first_row(set), tag);
    if (!it)
        return "<none>";
    return std::string(it->value ? it->value : "-") + "/" + (it->def ? it->def : "-");
}

TEST_F(MagicTables, TheSettingsOfASlotListItsValuesItsDefaultRowsAndItsStoredRows)
{
    csl_array *ary = csl_user_find_or_insert(&slot12->loc);
    csl_entry name;
    csl_entry_init(&name, TAG_SLOT_NAME_COLUMN);
    name.v.d.s_c.ptr = strdup("spare");
    name.v.d.s_c.len = 5;
    csl_array_insert(ary, &name);
    name.v.ops->clear(&name.v.d);
    store(row_loc(T_FLOW, {1, 2, 10, 3}), TAG_FLOW_STATUS, 1);
    store(row_loc(T_FLOW, {1, 2, 1, 0}), 527, 1000);            // over the default row
    store(row_loc(T_FLOW, {1, 7, 10, 3}), TAG_FLOW_STATUS, 1);  // another slot's
    const std::string rows = "29:1.2.1.0#2 525=1/1#2 527=1000/0#1\n"
                             "29:1.2.10.3#1 525=1/-#1\n";

    config_set *set = csl_get_settings(&slot12->loc);
    ASSERT_NE(nullptr, set);
    EXPECT_EQ("16:1.2#2 229=spare/#1 233=" + show_value(set, 233) + "#2\n" + rows, show(set));
    free_config(set);

    // A module other than the one recorded offers no values of its own:
    // only what is stored, but the rows it starts with are still listed.
    ary->type = ELEMENT_SLOT;
    ary->model = strdup("OTHER-1");
    ASSERT_EQ(1, csl_element_locked(slot12));
    set = csl_get_settings(&slot12->loc);
    ASSERT_NE(nullptr, set);
    EXPECT_EQ("16:1.2#2 229=spare/-#1\n" + rows, show(set));
    free_config(set);
}

TEST_F(MagicTables, TheSettingsOfAnEmptyPositionAreWhatIsStored)
{
    location empty = row_loc(TABLE_SLOT, {1, 7});
    ASSERT_EQ(CSL_NO_ELEMENT, csl_configure_object(&empty, "QX-1", 0));
    store(row_loc(T_FLOW, {1, 7, 10, 3}), TAG_FLOW_STATUS, 4);
    config_set *set = csl_get_settings(&empty);
    ASSERT_NE(nullptr, set);
    EXPECT_EQ("16:1.7#2\n29:1.7.10.3#1 525=4/-#1\n", show(set));
    EXPECT_EQ(0, count_items(find_row(set, &empty)));
    free_config(set);
    // A table without leaves has no settings.
    location none = row_loc(TABLE_ANY, {});
    EXPECT_EQ(nullptr, csl_get_settings(&none));
}

TEST_F(MagicTables, RowsOfImpossibleOrAbsentSlots)
{
    location impossible = row_loc(T_FLOW, {1, 99, 10, 3});
    EXPECT_EQ(CSL_BAD_LOCATION, csl_integer_set(&impossible, TAG_FLOW_STATUS, 4, SET_OP_COMMIT, &message));
    EXPECT_EQ(nullptr, csl_find_loc(&impossible));
    // An empty slot position keeps the row for the module's plug-in.
    location absent = row_loc(T_FLOW, {1, 7, 10, 3});
    EXPECT_EQ(0, csl_integer_set(&absent, TAG_FLOW_STATUS, 4, SET_OP_COMMIT, &message));
    EXPECT_NE(nullptr, csl_find_loc(&absent));
    process_writeq();
    EXPECT_TRUE(flow_rows_applied.empty());
}

TEST_F(MagicTables, RowDriversSeeSupportedCheckAndCommit)
{
    slot s{};
    s.me.type = ELEMENT_SLOT;
    s.slot_ops = &flow_slot_ops;
    const magic_table *mt = magic_table_of(T_FLOW);
    ASSERT_NE(nullptr, mt);
    flow_cfg_row row = {};
    EXPECT_EQ(0, mt->apply(&s.me, nullptr, SET_OP_SUPPORTED));
    for (int op : {SET_OP_SUPPORTED, SET_OP_CHECK, SET_OP_CACHE, SET_OP_COMMIT})
        EXPECT_EQ(0, mt->apply(&s.me, &row, op)) << op;
    EXPECT_EQ(0, mt->apply(&s.me, nullptr, SET_OP_COMMIT));
    EXPECT_EQ((std::vector<int>{-1, SET_OP_SUPPORTED, SET_OP_CHECK, SET_OP_COMMIT}), flow_row_ops);
    // A module without the table refuses every operation.
    s.slot_ops = &default_slot_ops;
    EXPECT_EQ(CSL_REFUSED, mt->apply(&s.me, &row, SET_OP_CHECK));
}

}  // namespace
