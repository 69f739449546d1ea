// The service-feature tables: VLAN control and forwarding, the SGMII PHY
// flag of pluggable ports, SLA traffic generation, performance monitoring
// and loss/gain, link-toggle groups, PRBS generation and checking, the
// PRBS pattern list and signal conditioning; with their size get shims
// and the attenuator's set shims.
#include "sbtd/csl/write_table.h"

#include "libtagtree/tablecache.h"
#include "sbtd/core/element.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/csl/csl_paths.h"
#include "sbtd/csl/shims.h"
#include "sbtd/csl/table_rows.h"

#include <syslog.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <cstring>

namespace {

// These numbers select a table's schema in init_row and oidtree_table, and go into the location of
// the rows that make_location places. A writer must use the same number in its filler and in its
// walk, or the row layout and the row locations would belong to different tables.
constexpr uint32_t TABLE_SFF_MSX = 36;
constexpr uint32_t TABLE_VLAN_FWD = 50;
constexpr uint32_t TABLE_VLAN_CONTROL = 51;
constexpr uint32_t TABLE_LINK_TOGGLE = 52;
constexpr uint32_t TABLE_TRAFFIC_GEN = 53;
constexpr uint32_t TABLE_LOSS_GAIN = 54;
constexpr uint32_t TABLE_PERF_MON = 55;
constexpr uint32_t TABLE_PRBS_PATTERN = 56;
constexpr uint32_t TABLE_PRBS_GEN = 57;
constexpr uint32_t TABLE_PRBS_CHECK = 58;
constexpr uint32_t TABLE_VOA_PORT = 59;
constexpr uint32_t TABLE_RAMAN = 61;
constexpr uint32_t TABLE_SIG_COND_PORT = 62;

// The not-supported answers of the tested objects.
constexpr int32_t NO_MGMT_VID = -1;
// Compared as text, unlike the integer sentinels around it: a port whose stored VLAN list reads
// exactly this string gets no forwarding row.
constexpr const char *NO_VID_LIST = "N/A";
// Doubles as the fallback for a failed read, so a port that can't answer is treated like one that
// answers "not supported" and gets no row.
constexpr int32_t NOT_SUPPORTED = 1;
constexpr int32_t NO_REFLECTION = -100000;
constexpr int32_t NO_PUMP_POWER = -1;
constexpr int32_t NO_ATTENUATION = -200000;
// Size in bytes of the text buffer for VLAN lists, also used as the limit for the link-toggle
// member list in link_toggle_fill.
constexpr int VID_LIST_SIZE = 256;
// Bytes of pattern capabilities fetched from a port's driver. prbs_traverse_ports uses it for the
// allocation, the per-port reset and the clearing, so the three stay in step.
constexpr int PRBS_PATTERN_CAPS = 2;

// Rows lie back to back, entsize bytes apart: with an entsize of 40, row 3 starts at byte 120. The
// index is widened before the multiplication so that the product is not computed in int. There is
// no bounds check here; callers compare i with the table's count first.
uint8_t *row_at(table_cache *tc, int i)
{
    return tc->rows + static_cast<size_t>(i) * tc->entsize;
}

// False, with the log line, when row n would not fit.
bool room_for(const table_cache *tc, int n, const char *writer)
{
    // n is a zero-based index while the message gives a row count. With count 4, n = 3 still fits,
    // and n = 4 logs (5>4) and returns false.
    if (n < tc->count)
        return true;
    sbmlog(LOG_ERR, nullptr, "%s: table isn't big enough to hold us (%d>%d)\n", writer, n + 1, tc->count);
    return false;
}

// Reads a stored integer column and folds a failed read into the caller's absent value. A test
// that compares the result with that same value therefore treats an unreadable object and an
// unsupported one alike.
int32_t stored_int(const element *e, const char *name, int get_op, int32_t absent)
{
    int32_t v = absent;
    if (csl_integer_get(&e->loc, column_leaf(name)->leaf.tag, &v, get_op) != 0)
        return absent;
    return v;
}

// The driver counterpart of stored_int. The getter is chosen by pointer to member, so one function
// serves several PortOps entries. A port without ops, a missing getter and a failing getter all
// end in the absent value. The element must be a port, because to_port is applied before anything
// is checked.
int32_t port_int(element *e, csl_get_int_fn PortOps::*member, int get_op, int32_t absent)
{
    const PortOps *ops = to_port(e)->port_ops;
    int32_t v = absent;
    if (!ops || !(ops->*member) || (ops->*member)(e, &v, get_op) != 0)
        return absent;
    return v;
}

// Rows after the walk: table, idx[0] the row's first column.
void locate_by_ifindex(table_cache *tc, uint32_t table, int n)
{
    // The ifIndex is read back from the finished row instead of being passed along, so a filler
    // has to store it in the first four bytes. memcpy is used because a row is a plain byte buffer
    // with no promise of alignment.
    for (int i = 0; i < n; i++) {
        uint32_t ifindex;
        memcpy(&ifindex, row_at(tc, i), sizeof ifindex);
        make_location(&tc->locs[i], table, {ifindex});
    }
    // On entry to a writer, count is the capacity of the table; from here on it is the number of
    // rows really filled. The capacity checks must therefore be finished before this assignment.
    tc->count = n;
}

// One element test and filler of a table walked over a type list.
template <typename Test, typename Fill>
int32_t walk_rows(table_cache *tc, element_tree *tree, uint32_t type, uint32_t table, const char *writer, Test test,
                  Fill fill)
{
    // With a null tc the walk just counts the elements that pass the test. With a table it also
    // fills rows, and n is both the next free row and the result. Sharing the loop keeps the order
    // and the type filter of counting and writing the same.
    int n = 0;
    for (element *e : type_list(tree, type)) {
        if (!test(e))
            continue;
        if (tc) {
            // The test runs before the capacity check, so a full table is noticed when one more
            // matching element turns up. With count 2 and three matches, the third arrives with n
            // = 2 and ends the walk, leaving two rows. A null writer name makes the cut silent;
            // otherwise room_for logs it.
            if (writer ? !room_for(tc, n, writer) : n >= tc->count)
                break;
            fill(row_at(tc, n), e);
        }
        n++;
    }
    // A counting pass has no table to touch, so locations and the final count are set on a writing
    // pass alone. This also runs after an early break, which keeps count equal to the rows filled.
    if (tc)
        locate_by_ifindex(tc, table, n);
    return n;
}

// ---- stored-value tests -----------------------------------------------------------------------

bool vlan_control_test(element *e)
{
    return stored_int(e, "tqsVlanControlMgmtVid", GET_OP_ADMIN, NO_MGMT_VID) != NO_MGMT_VID;
}

// The getter hands back heap text here, so the comparison result is saved first and the text is
// freed on both outcomes. If no text was set, the pointer is still null and free does nothing.
bool vlan_fwd_count_test(element *e)
{
    char *text = nullptr;
    bool row = csl_string_get(&e->loc, column_leaf("tqsVlanFwdVidList")->leaf.tag, &text, nullptr, GET_OP_ADMIN) ==
                   0 &&
               text && strcmp(text, NO_VID_LIST) != 0;
    free(text);
    return row;
}

// Compares in a stack buffer, so there is no heap copy to release as there is in
// vlan_fwd_count_test.
bool vlan_fwd_write_test(element *e)
{
    char list[VID_LIST_SIZE] = {};
    csl_string_get_r(&e->loc, column_leaf("tqsVlanFwdVidList")->leaf.tag, list, sizeof list, GET_OP_ADMIN);
    return strcmp(list, NO_VID_LIST) != 0;
}

// The configured value decides whether the row exists, while sff_msx_fill shows the operational
// one. The VLAN control, traffic generation and link-toggle tests follow the same split.
bool sff_msx_test(element *e)
{
    return stored_int(e, "tqsSffMsxHasSgmiiPhy", GET_OP_ADMIN, NOT_SUPPORTED) != NOT_SUPPORTED;
}

bool traffic_gen_test(element *e)
{
    return stored_int(e, "tqsSlaTrafficGenAction", GET_OP_ADMIN, NOT_SUPPORTED) != NOT_SUPPORTED;
}

bool link_toggle_test(element *e)
{
    return stored_int(e, "tqsQcxLinkToggleGroupAction", GET_OP_ADMIN, NOT_SUPPORTED) != NOT_SUPPORTED;
}

// Asks the port's driver, not the stored configuration. A port without the getter falls back to
// NOT_SUPPORTED and so gets no performance row.
bool perf_mon_test(element *e)
{
    return port_int(e, &PortOps::getPerfMonAction, GET_OP_ADMIN, NOT_SUPPORTED) != NOT_SUPPORTED;
}

bool loss_gain_test(element *e)
{
    return port_int(e, &PortOps::getLossGainAction, GET_OP_ADMIN, NOT_SUPPORTED) != NOT_SUPPORTED;
}

// getReflection takes no get operation, so it doesn't fit the getter type that port_int accepts,
// and the same fallback rules are repeated here. Both the test and the filler call this, so the
// driver is read twice for a written row.
int32_t reflection(element *e)
{
    const PortOps *ops = to_port(e)->port_ops;
    int32_t v = NO_REFLECTION;
    if (!ops || !ops->getReflection || ops->getReflection(e, &v) != 0)
        return NO_REFLECTION;
    return v;
}

bool sig_cond_port_test(element *e)
{
    return reflection(e) != NO_REFLECTION;
}

// Pump power is tested on its operational value, the same one raman_fill writes. The other
// port_int tests ask for the administrative value.
bool raman_test(element *e)
{
    return port_int(e, &PortOps::getPumpPwr, GET_OP_OPER, NO_PUMP_POWER) != NO_PUMP_POWER;
}

// Passing this test proves that the port has ops and a receive attenuation getter, which voa_fill
// relies on.
bool voa_test(element *e)
{
    return port_int(e, &PortOps::getRxAttenu, GET_OP_ADMIN, NO_ATTENUATION) != NO_ATTENUATION;
}

// ---- fillers ----------------------------------------------------------------------------------

void vlan_control_fill(uint8_t *row, element *e)
{
    init_row(TABLE_VLAN_CONTROL, row, 0);
    col_u32(row, "tqsVlanControlIfIndex", element_ifindex(e));
    col_stored_int(row, "tqsVlanControlMgmtVid", &e->loc, GET_OP_OPER);
}

// init_row comes first because it prepares the whole row; called later, it would overwrite columns
// already filled. The other fillers that use it keep this order.
void vlan_fwd_fill(uint8_t *row, element *e)
{
    init_row(TABLE_VLAN_FWD, row, 0);
    col_u32(row, "tqsVlanFwdIfIndex", element_ifindex(e));
    // The list is text and needs a size limit, so it is copied apart from the integer columns in
    // the loop below.
    col_stored_text(row, "tqsVlanFwdVidList", &e->loc, VID_LIST_SIZE, GET_OP_OPER);
    for (const char *name :
         {"tqsVlanFwdVid", "tqsVlanFwdPriority", "tqsVlanFwdEgressTagAction", "tqsVlanFwdIngressTagAction"})
        col_stored_int(row, name, &e->loc, GET_OP_OPER);
}

void sff_msx_fill(uint8_t *row, element *e)
{
    init_row(TABLE_SFF_MSX, row, 0);
    col_u32(row, "tqsSffMsxPhysicalIfIndex", element_ifindex(e));
    col_stored_int(row, "tqsSffMsxHasSgmiiPhy", &e->loc, GET_OP_OPER);
}

void traffic_gen_fill(uint8_t *row, element *e)
{
    init_row(TABLE_TRAFFIC_GEN, row, 0);
    col_u32(row, "tqsSlaTrafficGenIfIndex", element_ifindex(e));
    // Addresses, tag, pattern and headers are octet strings and go through their own copier. These
    // settings are shown as configured, while the action further down is shown in its operational
    // state.
    for (const char *name : {"tqsSlaTrafficGenDa", "tqsSlaTrafficGenSa", "tqsSlaTrafficGenTag",
                             "tqsSlaTrafficGenPattern", "tqsSlaTrafficGenHeaders"})
        col_stored_octets(row, name, &e->loc, GET_OP_ADMIN);
    for (const char *name :
         {"tqsSlaTrafficGenDaType", "tqsSlaTrafficGenSaType", "tqsSlaTrafficGenTagType", "tqsSlaTrafficGenPatternType",
          "tqsSlaTrafficGenFrameSize", "tqsSlaTrafficGenFrameSizeType", "tqsSlaTrafficGenFrameCount",
          "tqsSlaTrafficGenFrameCountType", "tqsSlaTrafficGenInterPacketGap"})
        col_stored_int(row, name, &e->loc, GET_OP_ADMIN);
    col_stored_int(row, "tqsSlaTrafficGenAction", &e->loc, GET_OP_OPER);
    // The two maxima come from the driver. A port without ops keeps whatever init_row put in these
    // columns.
    if (const PortOps *ops = to_port(e)->port_ops) {
        col_read(row, "tqsSlaTrafficGenMaxPattern", ops->getTrafficGenMaxPattern, e);
        col_read(row, "tqsSlaTrafficGenMaxHeaders", ops->getTrafficGenMaxHeaders, e);
    }
}

void link_toggle_fill(uint8_t *row, element *e)
{
    init_row(TABLE_LINK_TOGGLE, row, 0);
    col_u32(row, "tqsQcxLinkToggleGroupSlot", element_ifindex(e));
    for (const char *name : {"tqsQcxLinkToggleGroupUpRate", "tqsQcxLinkToggleGroupDnRate",
                             "tqsQcxLinkToggleGroupCycles"})
        col_stored_int(row, name, &e->loc, GET_OP_OPER);
    col_stored_text(row, "tqsQcxLinkToggleGroupMembers", &e->loc, VID_LIST_SIZE, GET_OP_OPER);
    const SlotOps *ops = to_slot(e)->slot_ops;
    // The rates, cycles and members above come from stored values and are already in the row.
    // Without slot ops the row is still kept, with the status and limit columns as init_row left
    // them.
    if (!ops)
        return;
    col_get_int(row, "tqsQcxLinkToggleGroupStatus", ops->getLinkToggleGroupStatus, e, GET_OP_OPER);
    col_get_int(row, "tqsQcxLinkToggleGroupCyclesMin", ops->getLinkToggleGroupCyclesMin, e, GET_OP_OPER);
    col_get_int(row, "tqsQcxLinkToggleGroupCyclesMax", ops->getLinkToggleGroupCyclesMax, e, GET_OP_OPER);
    col_get_int(row, "tqsQcxLinkToggleGroupGranularity", ops->getLinkToggleGroupGranularity, e, GET_OP_OPER);
    col_get_int(row, "tqsQcxLinkToggleGroupUpRateMin", ops->getLinkToggleGroupUpRateMin, e, GET_OP_OPER);
    col_get_int(row, "tqsQcxLinkToggleGroupUpRateMax", ops->getLinkToggleGroupUpRateMax, e, GET_OP_OPER);
    col_get_int(row, "tqsQcxLinkToggleGroupDnRateMin", ops->getLinkToggleGroupDnRateMin, e, GET_OP_OPER);
    col_get_int(row, "tqsQcxLinkToggleGroupDnRateMax", ops->getLinkToggleGroupDnRateMax, e, GET_OP_OPER);
}

// The service-module driver keeps no per-port measurement rows yet: the
// rows carry the schema's defaults and the port's ifIndex.
void perf_mon_fill(uint8_t *row, element *e)
{
    init_row(TABLE_PERF_MON, row, 0);
    col_u32(row, "tqsSlaPerfMonIfIndex", element_ifindex(e));
}

void loss_gain_fill(uint8_t *row, element *e)
{
    init_row(TABLE_LOSS_GAIN, row, 0);
    col_u32(row, "tqsSlaLossGainIfIndex", element_ifindex(e));
}

// The signal-conditioning rows start zeroed, not from the defaults.
void zero_row(uint8_t *row, uint32_t table)
{
    // Clears the table's full row size, so columns that a filler doesn't set read as zero. As with
    // init_row, it has to run before the first column is written.
    memset(row, 0, oidtree_table(table)->row_size);
}

void sig_cond_port_fill(uint8_t *row, element *e)
{
    zero_row(row, TABLE_SIG_COND_PORT);
    col_u32(row, "tqsSigCondPortIfIndex", element_ifindex(e));
    // The reading is signed but the column writer takes an unsigned word. The cast keeps the bit
    // pattern, so a negative value such as -5 reads back as -5 when the column is taken as signed.
    col_u32(row, "tqsSigCondPortReflection", static_cast<uint32_t>(reflection(e)));
}

void raman_fill(uint8_t *row, element *e)
{
    zero_row(row, TABLE_RAMAN);
    col_u32(row, "tqsSigCondRamanIfIndex", element_ifindex(e));
    col_u32(row, "tqsSigCondRamanPumpPwrOper",
            static_cast<uint32_t>(port_int(e, &PortOps::getPumpPwr, GET_OP_OPER, NO_PUMP_POWER)));
}

void voa_fill(uint8_t *row, element *e)
{
    zero_row(row, TABLE_VOA_PORT);
    col_u32(row, "tqsSigCondVoaPortIfIndex", element_ifindex(e));
    // ops is used without a null check because voa_test has just passed for this element in
    // walk_rows. Calling this filler from a walk with another test would break that.
    const PortOps *ops = to_port(e)->port_ops;
    // One getter serves two columns, and the get operation decides whether the operational or the
    // administrative figure is returned.
    col_get_int(row, "tqsSigCondVoaPortRxAttenuOper", ops->getRxAttenu, e, GET_OP_OPER);
    col_get_int(row, "tqsSigCondVoaPortRxAttenuAdmin", ops->getRxAttenu, e, GET_OP_ADMIN);
    col_get_int(row, "tqsSigCondVoaPortTxAttenuOper", ops->getTxAttenu, e, GET_OP_OPER);
    col_get_int(row, "tqsSigCondVoaPortTxAttenuAdmin", ops->getTxAttenu, e, GET_OP_ADMIN);
}

// Fills the template parameter of counting walks. It isn't called there, because walk_rows runs a
// filler only when it has a table.
void no_fill(uint8_t *, element *)
{
}

}  // namespace

// ---- the writers and their counts ---------------------------------------------------------------

int32_t count_vlan_control(element_tree *tree)
{
    // The walk is over slots, not ports, and the null table makes it a pure count. The table
    // number and writer name have no effect in this mode.
    return walk_rows(nullptr, tree, ELEMENT_SLOT, TABLE_VLAN_CONTROL, "write_vlan_control", vlan_control_test, no_fill);
}

int32_t write_vlan_control(table_cache *tc, element_tree *tree)
{
    // The walk's result is dropped because walk_rows has already stored it in tc->count. The
    // return value stays 0 even when the table was too small, so a cut shows up in the log and the
    // count, not as an error.
    walk_rows(tc, tree, ELEMENT_SLOT, TABLE_VLAN_CONTROL, "write_vlan_control", vlan_control_test, vlan_control_fill);
    return 0;
}

int32_t count_vlan_fwd(element_tree *tree)
{
    return walk_rows(nullptr, tree, ELEMENT_PORT, TABLE_VLAN_FWD, "write_vlan_fwd", vlan_fwd_count_test, no_fill);
}

int32_t write_vlan_fwd(table_cache *tc, element_tree *tree)
{
    walk_rows(tc, tree, ELEMENT_PORT, TABLE_VLAN_FWD, "write_vlan_fwd", vlan_fwd_write_test, vlan_fwd_fill);
    return 0;
}

int32_t count_traffic_gen(element_tree *tree)
{
    return walk_rows(nullptr, tree, ELEMENT_PORT, TABLE_TRAFFIC_GEN, nullptr, traffic_gen_test, no_fill);
}

int32_t write_traffic_gen(table_cache *tc, element_tree *tree)
{
    // The null writer name means that a table which fills up is cut without a log line.
    walk_rows(tc, tree, ELEMENT_PORT, TABLE_TRAFFIC_GEN, nullptr, traffic_gen_test, traffic_gen_fill);
    return 0;
}

int32_t count_perf_mon(element_tree *tree)
{
    return walk_rows(nullptr, tree, ELEMENT_PORT, TABLE_PERF_MON, nullptr, perf_mon_test, no_fill);
}

int32_t write_perf_mon(table_cache *tc, element_tree *tree)
{
    walk_rows(tc, tree, ELEMENT_PORT, TABLE_PERF_MON, nullptr, perf_mon_test, perf_mon_fill);
    return 0;
}

int32_t count_loss_gain(element_tree *tree)
{
    return walk_rows(nullptr, tree, ELEMENT_PORT, TABLE_LOSS_GAIN, nullptr, loss_gain_test, no_fill);
}

int32_t write_loss_gain(table_cache *tc, element_tree *tree)
{
    walk_rows(tc, tree, ELEMENT_PORT, TABLE_LOSS_GAIN, nullptr, loss_gain_test, loss_gain_fill);
    return 0;
}

int32_t count_SigCondPort(element_tree *tree)
{
    return walk_rows(nullptr, tree, ELEMENT_PORT, TABLE_SIG_COND_PORT, "write_SigCondPort", sig_cond_port_test,
                     no_fill);
}

int32_t write_SigCondPort(table_cache *tc, element_tree *tree)
{
    walk_rows(tc, tree, ELEMENT_PORT, TABLE_SIG_COND_PORT, "write_SigCondPort", sig_cond_port_test, sig_cond_port_fill);
    return 0;
}

int32_t count_SigCondRaman(element_tree *tree)
{
    return walk_rows(nullptr, tree, ELEMENT_PORT, TABLE_RAMAN, "write_SigCondRaman", raman_test, no_fill);
}

int32_t write_SigCondRaman(table_cache *tc, element_tree *tree)
{
    walk_rows(tc, tree, ELEMENT_PORT, TABLE_RAMAN, "write_SigCondRaman", raman_test, raman_fill);
    return 0;
}

int32_t count_voa_port(element_tree *tree)
{
    return walk_rows(nullptr, tree, ELEMENT_PORT, TABLE_VOA_PORT, "write_voa_port", voa_test, no_fill);
}

int32_t write_voa_port(table_cache *tc, element_tree *tree)
{
    walk_rows(tc, tree, ELEMENT_PORT, TABLE_VOA_PORT, "write_voa_port", voa_test, voa_fill);
    return 0;
}

int32_t count_link_toggle_group(element_tree *tree)
{
    return walk_rows(nullptr, tree, ELEMENT_SLOT, TABLE_LINK_TOGGLE, nullptr, link_toggle_test, no_fill);
}

int32_t write_link_toggle_group(table_cache *tc, element_tree *tree)
{
    // A group on a slot whose module is absent is counted but has no row.
    walk_rows(tc, tree, ELEMENT_SLOT, TABLE_LINK_TOGGLE, nullptr,
              [tree](element *e) { return GetSlotAt(tree, &e->loc) && link_toggle_test(e); }, link_toggle_fill);
    return 0;
}

// Rows sit at the port's own location.
int32_t count_sff_msx(element_tree *tree)
{
    return walk_rows(nullptr, tree, ELEMENT_PORT, TABLE_SFF_MSX, nullptr, sff_msx_test, no_fill);
}

int32_t write_sff_msx(table_cache *tc, element_tree *tree)
{
    walk_rows(tc, tree, ELEMENT_PORT, TABLE_SFF_MSX, "write_sff_msx", sff_msx_test, sff_msx_fill);
    // walk_rows has just given these rows the usual location, with the ifIndex in idx[0]. The loop
    // turns that into the port's own location, so it can't run before the walk, and count already
    // means rows filled.
    for (int i = 0; i < tc->count; i++) {
        location *loc = &tc->locs[i];
        loc_from_ifindex(loc, loc->idx[0]);
        // Chassis 2 and above are marked remote, chassis 1 is not. The chassis is known only after
        // loc_from_ifindex, and loc_s_update comes last so that it works on the finished fields.
        loc->remote = loc_chassis(loc) >= 2;
        loc_s_update(loc);
    }
    return 0;
}

// ---- PRBS ----------------------------------------------------------------------------------------

int32_t prbs_traverse_ports(table_cache *tc, element_tree *tree, uint32_t table)
{
    // One walk serves both PRBS tables: any table number other than the generator's selects the
    // checker's getters and columns. A null tc counts, as in walk_rows.
    const bool gen = table == TABLE_PRBS_GEN;
    MIB_Array *caps = MIB_Array_malloc(PRBS_PATTERN_CAPS);
    // Without the scratch array no port can be asked for its patterns. The table is then marked
    // empty, so that its capacity isn't mistaken for a number of filled rows.
    if (!caps) {
        if (tc)
            tc->count = 0;
        return 0;
    }
    int n = 0;
    for (element *e : type_list(tree, ELEMENT_PORT)) {
        // The port is looked up again by location, and the row is built from the element found
        // there, not from the one in the list. A location with no port, or a port without ops, is
        // skipped.
        element *p = GetPortAt(tree, &e->loc);
        const PortOps *ops = p ? to_port(p)->port_ops : nullptr;
        if (!ops)
            continue;
        // One array is reused for all ports, so it is reset before each query. Otherwise a driver
        // that sets only part of it would show the previous port's patterns.
        caps->cur_len = 0;
        caps->max_len = PRBS_PATTERN_CAPS;
        memset(caps->data, 0, PRBS_PATTERN_CAPS);
        read_array_fn get_caps = gen ? ops->getPrbsGenPatternCaps : ops->getPrbsCheckPatternCaps;
        // A port belongs in the table only if it reports at least one byte of capabilities. A
        // missing getter, a failing one and an empty answer all mean no row, for counting and
        // writing alike.
        if (!get_caps || get_caps(p, caps) != 0 || caps->cur_len == 0)
            continue;
        if (tc) {
            // Leaves the loop, not the function, so the scratch array is still freed and count is
            // still set to the rows filled.
            if (!room_for(tc, n, "prbs_traverse_ports"))
                break;
            uint8_t *row = row_at(tc, n);
            init_row(table, row, 1);
            const location *loc = &p->loc;
            if (gen) {
                col_u32(row, "tqsPrbsGenIfIndex", element_ifindex(p));
                MIB_OctetString *col = col_octets(row, "tqsPrbsGenPatternCaps");
                // The length is held to what was reported, to the scratch array's size and to the
                // column's size. A driver reporting 5 bytes in the 2-byte array yields 2, or 1 if
                // the column holds just one byte. This keeps the memcpy below inside both buffers.
                col->cur_len = std::min(std::min(caps->cur_len, caps->max_len), col->max_len);
                memcpy(col->data, caps->data, col->cur_len);
                col_get_int(row, "tqsPrbsGenPatternIndex", ops->getPrbsGenPatternIndex, p, GET_OP_OPER);
                col_read(row, "tqsPrbsGenDurationMax", ops->getPrbsGenDurationMax, p);
                col_get_int(row, "tqsPrbsGenAction", ops->getPrbsGenAction, p, GET_OP_OPER);
                col_read(row, "tqsPrbsGenStatus", ops->getPrbsGenStatus, p);
                col_read(row, "tqsPrbsGenProgress", ops->getPrbsGenProgress, p);
                // The duration is the stored setting, while the status, progress and upper limit
                // around it are read from the driver.
                col_stored_int(row, "tqsPrbsGenDuration", loc, GET_OP_ADMIN);
            } else {
                col_u32(row, "tqsPrbsCheckIfIndex", element_ifindex(p));
                MIB_OctetString *col = col_octets(row, "tqsPrbsCheckPatternCaps");
                col->cur_len = std::min(std::min(caps->cur_len, caps->max_len), col->max_len);
                memcpy(col->data, caps->data, col->cur_len);
                col_get_int(row, "tqsPrbsCheckPatternIndex", ops->getPrbsCheckPatternIndex, p, GET_OP_OPER);
                col_read(row, "tqsPrbsCheckDurationMax", ops->getPrbsCheckDurationMax, p);
                col_get_int(row, "tqsPrbsCheckAction", ops->getPrbsCheckAction, p, GET_OP_OPER);
                col_read(row, "tqsPrbsCheckStatus", ops->getPrbsCheckStatus, p);
                col_read(row, "tqsPrbsCheckProgress", ops->getPrbsCheckProgress, p);
                col_read(row, "tqsPrbsCheckErrors", ops->getPrbsCheckErrors, p);
                col_stored_int(row, "tqsPrbsCheckDuration", loc, GET_OP_ADMIN);
                col_stored_int(row, "tqsPrbsCheckUpdateFreq", loc, GET_OP_ADMIN);
            }
            // Locations are set while walking, and only if the table has an array for them;
            // locate_by_ifindex is not used for the PRBS tables.
            if (tc->locs)
                make_location(&tc->locs[n], table, {element_ifindex(p)});
        }
        n++;
    }
    free(caps);
    if (tc)
        tc->count = n;
    return n;
}

int32_t count_prbs_gen(element_tree *tree)
{
    return prbs_traverse_ports(nullptr, tree, TABLE_PRBS_GEN);
}

int32_t write_prbs_gen(table_cache *tc, element_tree *tree)
{
    prbs_traverse_ports(tc, tree, TABLE_PRBS_GEN);
    return 0;
}

int32_t count_prbs_check(element_tree *tree)
{
    return prbs_traverse_ports(nullptr, tree, TABLE_PRBS_CHECK);
}

int32_t write_prbs_check(table_cache *tc, element_tree *tree)
{
    prbs_traverse_ports(tc, tree, TABLE_PRBS_CHECK);
    return 0;
}

namespace {

struct prbs_pattern {
    uint32_t index;
    const char *name;
    const char *description;
};

// An entry's index equals its position, and write_prbs_pattern copies them in this order. Entry 0
// has empty texts but still takes up a row. New patterns go at the end with the next number.
constexpr prbs_pattern prbs_patterns[] = {
    {0, "", ""},
    {1, "none", "None"},
    {2, "prbs7", "PRBS 7"},
    {3, "prbs9", "PRBS 9"},
    {4, "prbs15", "PRBS 15"},
    {5, "prbs23", "PRBS 23"},
    {6, "prbs31", "PRBS 31"},
    {7, "cjt", "CJT"},
    {8, "cr", "CR"},
    {9, "cs", "CS"},
    {10, "allOnes", "All 1s"},
    {11, "alternatingOnes", "Alternating 1s"},
};
// This is the number of entries, one more than the highest index: 12 entries, with indexes 0 to
// 11. It follows the array by itself when a pattern is added.
constexpr int PRBS_PATTERN_LAST = static_cast<int>(std::size(prbs_patterns));

}  // namespace

int32_t count_prbs_pattern(element_tree *)
{
    return PRBS_PATTERN_LAST;
}

int32_t write_prbs_pattern(table_cache *tc, element_tree *)
{
    // The table must have been sized from count_prbs_pattern. The loop below writes all the
    // patterns without a capacity check, so a smaller table would be overrun.
    SB_ASSERT_TEXT(PRBS_PATTERN_LAST == tc->count, "PRBS_PATTERN_LAST == t->size");
    // These rows belong to no element and get no location, so a table that expects locations would
    // be left with unset ones.
    SB_ASSERT_TEXT(!tc->hasLocs, "!t->hasLocs");
    for (int i = 0; i < PRBS_PATTERN_LAST; i++) {
        uint8_t *row = row_at(tc, i);
        memset(row, 0, tc->entsize);
        col_u32(row, "tqsPrbsPatternIndex", prbs_patterns[i].index);
        col_text(row, "tqsPrbsPatternName", prbs_patterns[i].name, 0);
        col_text(row, "tqsPrbsPatternDesc", prbs_patterns[i].description, 0);
    }
    return 0;
}

// ---- size shims and the attenuator's set shims ------------------------------------------------------

namespace {

// The size is worked out by walking the current tree on each get, not cached. Before a tree exists
// the answer is 0, and the get still succeeds.
int size_answer(csl_entry *entry, int32_t (*count)(element_tree *))
{
    entry->v.d.i32 = ro_tree ? count(ro_tree) : 0;
    return 0;
}

int voa_set(const location *loc, csl_entry *entry, int set_op, sbuf *message)
{
    // Works on a copy, because a row addressed by ifIndex has to be converted before the element
    // lookup, while csl_setting below is still given the caller's original location.
    location at = *loc;
    if (!csl_is_csp_loc(&at))
        loc_from_ifindex(&at, loc->idx[0]);
    // The location comes from the request, so it is checked with sane_location before it is used
    // for a lookup. If there is no tree or the location is rejected, e is null and csl_setting is
    // called with that.
    element *e = ro_tree && sane_location(ro_tree, &at) ? GetElementAt(ro_tree, &at) : nullptr;
    return csl_setting(e, loc, entry, set_op, message);
}

}  // namespace

// This and the size shims below differ only in the count they pass on. The location and get
// operation are ignored, since a table's size doesn't depend on either.
int tqsVlanFwdTableSizeShimGet(const location *, csl_entry *entry, int, sbuf *)
{
    return size_answer(entry, count_vlan_fwd);
}
int tqsVlanControlTableSizeShimGet(const location *, csl_entry *entry, int, sbuf *)
{
    return size_answer(entry, count_vlan_control);
}
int tqsSffMsxTableSizeShimGet(const location *, csl_entry *entry, int, sbuf *)
{
    return size_answer(entry, count_sff_msx);
}
int tqsSlaTrafficGenTableSizeShimGet(const location *, csl_entry *entry, int, sbuf *)
{
    return size_answer(entry, count_traffic_gen);
}
int tqsSlaLossGainTableSizeShimGet(const location *, csl_entry *entry, int, sbuf *)
{
    return size_answer(entry, count_loss_gain);
}
int tqsSlaPerfMonTableSizeShimGet(const location *, csl_entry *entry, int, sbuf *)
{
    return size_answer(entry, count_perf_mon);
}
int tqsPrbsGenTableSizeShimGet(const location *, csl_entry *entry, int, sbuf *)
{
    return size_answer(entry, count_prbs_gen);
}
int tqsPrbsCheckTableSizeShimGet(const location *, csl_entry *entry, int, sbuf *)
{
    return size_answer(entry, count_prbs_check);
}
int tqsSigCondVoaPortTableSizeShimGet(const location *, csl_entry *entry, int, sbuf *)
{
    return size_answer(entry, count_voa_port);
}
int tqsSigCondRamanTableSizeShimGet(const location *, csl_entry *entry, int, sbuf *)
{
    return size_answer(entry, count_SigCondRaman);
}
// Receive and transmit settings share voa_set, which passes the location and entry through
// unchanged and doesn't itself tell the two columns apart.
int tqsSigCondVoaPortRxAttenuAdminShimSet(const location *loc, csl_entry *entry, int set_op, sbuf *message)
{
    return voa_set(loc, entry, set_op, message);
}
int tqsSigCondVoaPortTxAttenuAdminShimSet(const location *loc, csl_entry *entry, int set_op, sbuf *message)
{
    return voa_set(loc, entry, set_op, message);
}
