// The tables that mirror the element tree: chassis, slots, ports, LEDs,
// slot faces, port statistics, EFM OAM, pluggable and channel-monitor
// rows, trap selections, jumpers, NV areas and loader sessions.  The
// chassis, slot, port and LED writers also rebuild the elements' summary
// texts, which the slot-face writer carries to readers.
#include "sbtd/csl/write_table.h"

#include "libhearth/timing.h"
#include "libtagtree/tablecache.h"
#include "sbtd/core/element.h"
#include "sbtd/core/element_rows.h"
#include "sbtd/core/port_ops.h"
#include "sbtd/core/slot_ops.h"
#include "sbtd/core/driver.h"
#include "sbtd/csl/table_rows.h"
#include "sbtd/csl/csl_paths.h"
#include "sbtd/firmware/loader.h"

#include <syslog.h>

#include <algorithm>
#include <cstring>

namespace {

// Turns the live chassis, slot and port elements into table rows, taking columns from driver
// getters, stored settings or records kept on the element. For most tables a count function works
// out how many rows there are, and the writer takes tc->count as its limit and then sets it to the
// rows it wrote. The summary texts impose an order: the slot writer restarts a slot's text, the
// LED writer appends to it, the port writer rebuilds the ports' texts, and after that the slot
// faces can be counted and written.
constexpr uint32_t TABLE_LED = 17;
constexpr uint32_t TABLE_SLOT_FACE = 18;
constexpr uint32_t TABLE_EFM = 26;
constexpr uint32_t TABLE_SFF_MSA = 33;
constexpr uint32_t TABLE_SFF_WDM = 34;
constexpr uint32_t TABLE_SFF_DIAGS = 35;
constexpr uint32_t TABLE_OSA_PORT = 43;
constexpr uint32_t TABLE_OSA_SPECTRUM = 44;
constexpr uint32_t TABLE_TRAP_IF = 48;
constexpr uint32_t TABLE_JUMPER = 49;
constexpr uint32_t TABLE_NV_AREA = 10;
constexpr uint32_t TABLE_LOADER = 9;
constexpr int FACE_ROW_TEXT = 500;      // summary bytes of one slot-face row
constexpr int CHASSIS_FACE_LIMIT = 500;  // a longer chassis summary is not shown
constexpr int32_t NO_LOADER = -1;
constexpr int32_t EFM_SUPPORTED = 2;
constexpr int32_t SW_CONFIGURABLE_NO = 2;
constexpr int32_t SW_CONFIGURABLE_YES = 3;
constexpr int32_t SLOT_OPERATION_OTHER = 1;

// Timing records of the element builders, alive from before main to exit.
struct build_timer {
    stat_rec rec;
    explicit build_timer(const char *name) { stat_rec_init(&rec, name); }
    ~build_timer() { stat_rec_fini(&rec); }
};
build_timer chassis_timer("Build chassis table");
build_timer slot_timer("Build slot table");
build_timer port_timer("Build port table");
build_timer led_timer("Build LED table");
build_timer efm_timer("Build efm table");

// Starts a record's timer and records the time at scope end.
struct timed {
    stat_rec *rec;
    explicit timed(build_timer &t) : rec(&t.rec) { stat_rec_start(rec); }
    ~timed() { stat_rec_record(rec); }
};

uint8_t *row_at(table_cache *tc, int i)
{
    // The index is widened before the multiplication so that a large table does not overflow int.
    // Nothing is checked here: code that writes a row has to compare its index with tc->count
    // first.
    return tc->rows + static_cast<size_t>(i) * tc->entsize;
}

void summary_clear(element *e)
{
    // Empties the text but keeps the buffer for the next build. A text that has not been printed
    // to yet may have no buffer, hence the null test.
    e->description.len = 0;
    if (e->description.buf)
        e->description.buf[0] = '\0';
}

// One row per present element of a type list, in list order; an element
// that is not present leaves no row.  The table is the element type's.
int32_t write_present_rows(table_cache *tc, element_tree *tree, uint32_t type, void (*fill)(uint8_t *row, element *e))
{
    // Rows stay dense because n grows only for a present element; the row initialised for an
    // absent one is initialised again for the next. With A present, B absent and C present, rows 0
    // and 1 hold A and C, and tc->count becomes 2.
    int n = 0;
    for (element *e : type_list(tree, type)) {
        SB_ASSERT_TEXT(e->type == type, "elem->type == type");
        if (n >= tc->count)
            break;
        uint8_t *row = row_at(tc, n);
        init_row(type, row, 1);
        if (!element_present(e))
            continue;
        fill(row, e);
        tc->locs[n++] = e->loc;
    }
    tc->count = n;
    return 0;
}

int32_t loader_column(const element *e)
{
    // The callers cast this to uint32_t, so NO_LOADER is stored as 4294967295, the same 32 bits as
    // -1.
    return e->loader ? static_cast<int32_t>(element_ifindex(e)) : NO_LOADER;
}

// Banks, caps, load, NV area oper and admin, banks again: the order drivers
// expect of these reads.
void element_nv_columns(void *row, element *e, const char *banks, const char *caps, const char *load,
                        const char *oper, const char *admin)
{
    // An element without operations keeps what the row already holds in these columns. The oper
    // and admin values of the NV area come from one getter, told apart by the get_op argument.
    const ElementOps *ops = e->ops;
    if (!ops)
        return;
    col_get_int(row, banks, ops->getNVAreaBanks, e, GET_OP_OPER);
    col_get_octets(row, caps, ops->getFirmwareCaps, e, GET_OP_OPER);
    col_get_octets(row, load, ops->getFirmwareLoad, e, GET_OP_OPER);
    col_get_int(row, oper, ops->getNVArea, e, GET_OP_OPER);
    col_get_int(row, admin, ops->getNVArea, e, GET_OP_ADMIN);
    col_get_int(row, banks, ops->getNVAreaBanks, e, GET_OP_OPER);
}

void stored_ints(void *row, const location *loc, int get_op, std::initializer_list<const char *> names)
{
    for (const char *name : names)
        col_stored_int(row, name, loc, get_op);
}

}  // namespace

// Visits parents before children: a chassis, its first slot, that slot's ports, then the second
// slot and so on. The next pointer is read after cb returns, so cb must not unlink or free the
// element it is given. cb cannot stop the walk either; a callback that has run out of room has to
// return at once on the later calls.
void walk_chassis_tree(element_tree *tree, void (*cb)(element *e, void *arg), void *arg)
{
    for (element *c : type_list(tree, ELEMENT_CHASSIS)) {
        cb(c, arg);
        for (list_head *s = c->children.next; s != &c->children; s = s->next) {
            element *sl = list_entry(s, element, siblings);
            cb(sl, arg);
            for (list_head *p = sl->children.next; p != &sl->children; p = p->next)
                cb(list_entry(p, element, siblings), arg);
        }
    }
}

// ---- chassis --------------------------------------------------------------------------------

int32_t count_chassis(element_tree *tree)
{
    return how_many_of(tree, ELEMENT_CHASSIS);
}

namespace {

// Entry i names the column of unit i + 1. The same number goes to getPsStatus and into the summary
// text, so reordering the names would show one supply's state under another.
constexpr const char *ps[CHASSIS_PS_COUNT] = {"tqsTorvChassisPS1Status", "tqsTorvChassisPS2Status",
                                              "tqsTorvChassisPS3Status", "tqsTorvChassisPS4Status"};
constexpr const char *fans[CHASSIS_FAN_COUNT] = {"tqsTorvChassisFan1Status", "tqsTorvChassisFan2Status",
                                                 "tqsTorvChassisFan3Status", "tqsTorvChassisFan4Status",
                                                 "tqsTorvChassisFan5Status", "tqsTorvChassisFan6Status",
                                                 "tqsTorvChassisFan7Status", "tqsTorvChassisFan8Status"};

// Fills identity and firmware columns first, then stored settings, then driver readings. The
// summary comes last because it is printed from columns already in the row and not from fresh
// driver calls.
void fill_chassis_row(uint8_t *row, element *e)
{
    chassis *c = to_chassis(e);
    col_u32(row, "tqsTorvChassisIndex", static_cast<uint32_t>(loc_chassis(&e->loc)));
    if (c->row)
        col_u32(row, "tqsTorvChassisType", static_cast<uint32_t>(c->row->chassis_type));
    col_u32(row, "tqsTorvChassisNumberOfSlots", static_cast<uint32_t>(e->nmaxchildren));
    col_u32(row, "tqsTorvChassisLoader", static_cast<uint32_t>(loader_column(e)));
    element_nv_columns(row, e, "tqsTorvChassisNVAreaBanks", "tqsTorvChassisFirmwareCaps",
                       "tqsTorvChassisFirmwareLoad", "tqsTorvChassisNVAreaOper", "tqsTorvChassisNVAreaAdmin");
    col_stored_text(row, "tqsTorvChassisName", &e->loc, 0);
    stored_ints(row, &e->loc, GET_OP_ADMIN,
                {"tqsTorvChassisTemperatureLimit", "tqsTorvChassisTemperatureMin",
                 "tqsTorvChassisEnableLinkTraps", "tqsTorvChassisEnableChassisTraps",
                 "tqsTorvChassisEnableLoopbackTraps", "tqsTorvChassisEnableSlotChangeTraps",
                 "tqsTorvChassisEnablePortTraps", "tqsTorvChassisEnableModuleSpecificTraps",
                 "tqsTorvChassisEnableLINTraps", "tqsTorvChassisEnablePortChangeTraps",
                 "tqsTorvChassisEnablePortDiagsTraps", "tqsTorvChassisEnableSwitchoverTraps",
                 "tqsTorvChassisLoopbackTimeout"});
    // Without a chassis driver the readings below keep their initial values, and the summary still
    // prints the temperature and supply states from them.
    if (const ChassisOps *ops = c->chassis_ops) {
        col_get_int(row, "tqsTorvChassisTemperature", ops->getTemperature, e, GET_OP_OPER);
        col_text_fn(row, "tqsTorvChassisModel", ops->getModel, e, 51);
        col_text_fn(row, "tqsTorvChassisHardwareRevision", ops->getHardwareRevision, e, 101);
        col_text_fn(row, "tqsTorvChassisSerialNum", ops->getSerialNum, e, 13);
        col_get_int(row, "tqsTorvChassisCrossConnect", ops->getCrossConnect, e, GET_OP_OPER);
        // Drivers number the supplies from 1. v has no value until the driver answers, so it is
        // used only after a result of 0; a failed read leaves the column alone. The fan loop works
        // the same way.
        for (int i = 0; i < CHASSIS_PS_COUNT; i++) {
            int32_t v;
            if (ops->getPsStatus && ops->getPsStatus(e, i + 1, &v) == 0)
                col_u32(row, ps[i], static_cast<uint32_t>(v));
        }
        for (int i = 0; i < CHASSIS_FAN_COUNT; i++) {
            int32_t v;
            if (ops->getFanStatus && ops->getFanStatus(e, i + 1, &v) == 0)
                col_u32(row, fans[i], static_cast<uint32_t>(v));
        }
    }
    // With a temperature of 31 and supply states 1, 1, 2 and 2 the text becomes
    // "|prot:ether|temp:31|ps1:1|ps2:1|ps3:2|ps4:2|".
    summary_clear(e);
    sbprintf(&e->description, "|");
    sbprintf(&e->description, "prot:ether|");
    sbprintf(&e->description, "temp:%d|", static_cast<int32_t>(col_value(row, "tqsTorvChassisTemperature")));
    for (int i = 0; i < CHASSIS_PS_COUNT; i++)
        sbprintf(&e->description, "ps%d:%d|", i + 1, static_cast<int32_t>(col_value(row, ps[i])));
    MIB_OctetString *face = col_octets(row, "tqsTorvChassisFace");
    // The summary is shown whole or not at all: it must be shorter than 500 bytes and fit into a
    // third of the column's size. If that size were 900, room would be 300 and a text of 301 bytes
    // would leave the face as it was. Both lengths are set to the text's length, without a
    // terminator.
    uint32_t len = static_cast<uint32_t>(e->description.len);
    uint32_t room = column_leaf("tqsTorvChassisFace")->size / 3;
    if (len < CHASSIS_FACE_LIMIT && len <= room) {
        memcpy(face->data, e->description.buf, len);
        face->cur_len = len;
        face->max_len = len;
    }
}

}  // namespace

int32_t write_chassis(table_cache *tc, element_tree *tree)
{
    timed t(chassis_timer);
    return write_present_rows(tc, tree, ELEMENT_CHASSIS, fill_chassis_row);
}

// ---- slots ----------------------------------------------------------------------------------

int32_t count_slot(element_tree *tree)
{
    // Counts positions and not elements: a chassis with 12 slots adds 12 even if only 3 are
    // filled, because write_slot writes rows for empty positions too. Both functions look the
    // chassis up in the same way, so a change to one belongs in the other.
    int32_t n = 0;
    for (element *c : type_list(tree, ELEMENT_CHASSIS)) {
        element *ch = GetChassisAtIndex(tree, loc_chassis(&c->loc), c->loc.remote);
        if (ch && ch->nmaxchildren > 0)
            n += ch->nmaxchildren;
    }
    return n;
}

namespace {

// Builds a row for a position from its location alone. full_slot_row starts from it as well, so
// these values also remain wherever nothing later replaces them. For slot 3 of chassis 1 both the
// name and the description become "Chas 1 Slot 3".
void empty_slot_row(void *row, const location *loc)
{
    char name[64];
    init_row(TABLE_SLOT, row, 1);
    col_u32(row, "tqsTorvSlotChassisIndex", loc->idx[0]);
    col_u32(row, "tqsTorvSlotIndex", loc->idx[1]);
    // Takes the module type from the default declared for the tqsTorvSlotType column;
    // full_slot_row replaces it with the slot's own.
    col_u32(row, "tqsTorvSlotModuleType", column_leaf("tqsTorvSlotType")->def.u32);
    snprintf(name, sizeof name, "Chas %d Slot %d", static_cast<int>(loc->idx[0]), static_cast<int>(loc->idx[1]));
    col_text(row, "tqsTorvSlotName", name, 51);
    col_text(row, "tqsTorvSlotDescr", name, 101);
    col_u32(row, "tqsTorvSlotType", 0);
    col_u32(row, "tqsTorvSlotOperationType", SLOT_OPERATION_OTHER);
    col_u32(row, "tqsTorvSlotNumberOfPorts", 0);
    col_u32(row, "tqsTorvSlotModuleSlot", 1);
}

int manageable(element *e)
{
    // The cached answer wins when its flag is set and spares a driver call. Otherwise the driver
    // is asked on each call, as its answer is not stored here; a slot without the getter counts as
    // not manageable.
    if (e->flags & ELEM_MANAGEABLE_CACHED)
        return (e->flags & ELEM_MANAGEABLE) != 0;
    return e->ops && e->ops->get_manageable ? e->ops->get_manageable(e) : 0;
}

// The order of the steps is part of the result: placeholders first, then element data and driver
// readings over them, then stored settings. empty_slot_row initialises the whole row, so calling
// it any later would wipe the columns filled before it.
void full_slot_row(void *row, element *e)
{
    slot *s = to_slot(e);
    const location *loc = &e->loc;
    empty_slot_row(row, loc);
    col_u32(row, "tqsTorvSlotModuleType", static_cast<uint32_t>(s->module_type));
    col_u32(row, "tqsTorvSlotNumberOfPorts", static_cast<uint32_t>(e->nmaxchildren));
    // A module slot of 0 or less is shown as 1, the same value that an empty position gets.
    col_u32(row, "tqsTorvSlotModuleSlot", static_cast<uint32_t>(s->module_slot > 0 ? s->module_slot : 1));
    // Both conditions are needed: a manageable slot that csl_element_locked reports as locked
    // still shows SW_CONFIGURABLE_NO.
    int yes = manageable(e) && !csl_element_locked(e);
    col_u32(row, "tqsTorvSlotSwConfigurable", yes ? SW_CONFIGURABLE_YES : SW_CONFIGURABLE_NO);
    col_u32(row, "tqsTorvSlotLoader", static_cast<uint32_t>(loader_column(e)));
    element_nv_columns(row, e, "tqsTorvSlotNVAreaBanks", "tqsTorvSlotFirmwareCaps", "tqsTorvSlotFirmwareLoad",
                       "tqsTorvSlotNVAreaOper", "tqsTorvSlotNVAreaAdmin");
    if (const SlotOps *ops = s->slot_ops) {
        col_slot_read(row, "tqsTorvSlotType", ops->getType, e);
        col_text_fn(row, "tqsTorvSlotModel", ops->getModel, e, 51);
        col_text_fn(row, "tqsTorvSlotHardwareRevision", ops->getHardwareRevision, e, 101);
        col_get_int(row, "tqsTorvSlotUpgradable", ops->getUpgradable, e, GET_OP_OPER);
        col_get_octets(row, "tqsTorvSlotMacAddress", ops->getMacAddress, e, GET_OP_OPER);
        col_text_fn(row, "tqsTorvSlotSerialNum", ops->getSerialNum, e, 13);
        col_get_int(row, "tqsTorvSlotTemperature", ops->getTemperature, e, GET_OP_OPER);
        col_text_fn(row, "tqsTorvSlotDescr", ops->getSlotDescr, e, 101);
        col_get_int(row, "tqsTorvSlotRedundancyOper", ops->getRedundancy, e, GET_OP_OPER);
        col_slot_read(row, "tqsTorvSlotSupportsEfm", ops->getSupportsEfm, e);
        col_slot_read(row, "tqsEnskSlotSupportsEnsk", ops->getSupportsEnsk, e);
        col_get_int(row, "tqsEnskSlotLinkAggrOper", ops->getLinkAggr, e, GET_OP_OPER);
        // The driver writes a whole lga_stats over the row from this column onward, so the columns
        // that follow must keep the order and sizes of that struct's fields. getPmStats below
        // depends on the columns after tqsEnskPmAvgAllSizes in the same way.
        if (ops->getLgaStats)
            ops->getLgaStats(e, reinterpret_cast<lga_stats *>(column(row, "tqsEnskLgaRdAllFrames")));
        col_get_octets(row, "tqsEnskSlotPmCapabilities", ops->getPmCapabilities, e, GET_OP_OPER);
        if (ops->getPmStats)
            ops->getPmStats(e, reinterpret_cast<pm_stats *>(column(row, "tqsEnskPmAvgAllSizes")));
        col_get_uint(row, "tqsEnskSlotUserPortIROper", ops->getUserPortIR, e, GET_OP_OPER);
        col_slot_read(row, "tqsEnskSlotMaxFlowCfgSize", ops->getMaxFlowCfgSize, e);
        col_slot_read(row, "tqsEnskSlotMaxVlanTranSize", ops->getMaxVlanTranSize, e);
        col_slot_read(row, "tqsEnskSlotMaxDscpMapSize", ops->getMaxDscpMapSize, e);
        col_slot_read(row, "tqsEnskSlotMaxCosPrioSize", ops->getMaxCosPrioSize, e);
        col_text_fn(row, "tqsVlanSlotMapsStatus", ops->getMapsStatus, e, 256);
    }
    // Read after the placeholder name was set, so that a name from the store ends up in the row in
    // its place.
    col_stored_text(row, "tqsTorvSlotName", loc, 51);
    col_stored_int(row, "tqsTorvSlotRedundancyAdmin", loc, GET_OP_ADMIN);
    col_stored_text(row, "tqsEnskSlotAccControlVidList", loc, 0);
    col_stored_int(row, "tqsEnskSlotLinkAggrAdmin", loc, GET_OP_ADMIN);
    col_stored_int(row, "tqsEnskSlotUserPortIRAdmin", loc, GET_OP_ADMIN);
    col_stored_text(row, "tqsTorvSlotRmTrace", loc, 0);
    // tqsTorvSlotOperationType is among these. empty_slot_row has preset it, so
    // SLOT_OPERATION_OTHER is what remains if the read leaves the column alone.
    stored_ints(row, loc, GET_OP_OPER,
                {"tqsTorvSlotReset", "tqsTorvSlotOperationType", "tqsTorvSlotToggleRate", "tqsTorvSlotCrossConnect",
                 "tqsTorvSlotHoming", "tqsTorvSlotIPAddress", "tqsTorvSlotSubnetMask", "tqsTorvSlotBroadcastAddr",
                 "tqsTorvSlotDefGateway", "tqsTorvSlotClearType", "tqsEnskSlotAccControlActionUntag",
                 "tqsEnskSlotAccControlActionTag", "tqsEnskSlotStormControlBroadcast",
                 "tqsEnskSlotStormControlMulticast", "tqsEnskSlotStormControlUnicast", "tqsEnskSlotCoSMode",
                 "tqsEnskSlotDscpRemark", "tqsEnskSlotDscpEgressMode", "tqsEnskSlotDscpIngressEf",
                 "tqsEnskSlotDscpIngressAf", "tqsEnskSlotDscpIngressCs", "tqsEnskSlotDscpIngressZeroDscp",
                 "tqsEnskSlotDscpIngressAllOther", "tqsEnskSlotIometrix", "tqsEnskSlotLgaInterval",
                 "tqsEnskSlotLgaAction", "tqsEnskSlotPmInterval", "tqsEnskSlotPmSelector", "tqsEnskSlotPmAction",
                 "tqsEnskSlotManagementVid", "tqsVlanSlotMapsHeartbeat", "tqsVlanSlotMapsMode",
                 "tqsVlanSlotMapsVid", "tqsVlanSlotMapsTxTimer", "tqsVlanSlotMapsRxTimer"});
    // Starts the slot's text afresh, which also drops the LED entries of the previous build;
    // write_led must run after this to add them again. A slot of type 42 gives "slid:42|".
    summary_clear(e);
    sbprintf(&e->description, "slid:%d|", static_cast<int32_t>(col_value(row, "tqsTorvSlotType")));
}

}  // namespace

int32_t write_slot(table_cache *tc, element_tree *tree)
{
    timed t(slot_timer);
    // Walks the positions of each chassis rather than the slot elements, so empty positions get
    // rows too. This keeps the number of rows equal to count_slot's as long as the tree does not
    // change between the two.
    int n = 0;
    for (element *c : type_list(tree, ELEMENT_CHASSIS)) {
        SB_ASSERT_TEXT(c->type == ELEMENT_CHASSIS, "elem->type == type");
        element *ch = GetChassisAtIndex(tree, loc_chassis(&c->loc), c->loc.remote);
        int32_t slots = ch ? ch->nmaxchildren : 0;
        // The chassis location serves as a template. Table, index count and slot index are changed
        // to make it a slot's, while the other fields, such as remote, carry over.
        location loc = c->loc;
        loc.table = TABLE_SLOT;
        loc.nidx = loc_number_of_indexes(TABLE_SLOT);
        for (int32_t i = 1; i <= slots && n < tc->count; i++) {
            loc.idx[1] = static_cast<uint32_t>(i);
            // A slot has no port index. loc_s_update runs once the indexes are final and before
            // the location is used for the lookup and copied to the row.
            loc.idx[2] = 0;
            loc_s_update(&loc);
            uint8_t *row = row_at(tc, n);
            // Three cases follow. A position with no element gets the placeholder row, a present
            // slot the full row, and a slot that exists but is not present a merely initialised
            // one. Each of them takes a row and a location, unlike in write_present_rows, where an
            // absent element is skipped.
            element *s = GetSlotAt(tree, &loc);
            if (!s)
                empty_slot_row(row, &loc);
            else if (element_present(s))
                full_slot_row(row, s);
            else
                init_row(TABLE_SLOT, row, 1);
            tc->locs[n++] = loc;
        }
    }
    tc->count = n;
    return 0;
}

// ---- ports ----------------------------------------------------------------------------------

int32_t count_port(element_tree *tree)
{
    return how_many_of(tree, ELEMENT_PORT);
}

namespace {

// Splits a zone index of the form chassis * 100000 + slot * 1000 + id into three columns. For
// 203004 the id is 203004 % 1000 = 4, the slot is 203 % 100 = 3 and the chassis is 203004 / 100000
// = 2.
void zone_columns(void *row, int32_t v, const char *id, const char *sl, const char *ch)
{
    uint32_t u = static_cast<uint32_t>(v);
    col_u32(row, id, u % 1000);
    col_u32(row, sl, u / 1000 % 100);
    col_u32(row, ch, u / 100000);
}

// The diagnostics columns lie apart in the row: getDDiag fills its own
// record, preset from the row so that what it leaves keeps the row's value,
// and each field goes back into its own column.
void port_ddiag_columns(void *row, element *e, const PortOps *ops)
{
    struct signed_column {
        const char *name;
        int32_t ddiag_result::*field;
    };
    // One list drives both the copy from the row into the record and the copy back, so a reading
    // added here is carried both ways. The member pointer ties each column to its field without
    // relying on the layout of either side.
    static constexpr signed_column signed_columns[] = {
        {"tqsTorvPortTemperature", &ddiag_result::temperature},
        {"tqsTorvPortTxPower", &ddiag_result::tx_power},
        {"tqsTorvPortRxPower", &ddiag_result::rx_power},
        {"tqsTorvPortDigitalDiags", &ddiag_result::status},
        {"tqsTorvPortTemperatureLevel", &ddiag_result::temperature_level},
        {"tqsTorvPortTxPowerLevel", &ddiag_result::tx_power_level},
        {"tqsTorvPortRxPowerLevel", &ddiag_result::rx_power_level},
        {"tqsTorvPortBiasAmpsLevel", &ddiag_result::bias_level},
        {"tqsTorvPortSupplyVoltsLevel", &ddiag_result::volts_level},
    };
    constexpr const char *BIAS = "tqsTorvPortBiasAmps", *VOLTS = "tqsTorvPortSupplyVolts";
    constexpr const char *CAUSE = "tqsTorvPortAlarmCause";
    if (!ops->getDDiag)
        return;
    // Zeroed first, so that r.cause stays terminated after the copy below, which fills at most all
    // but its last byte.
    ddiag_result r{};
    for (const signed_column &c : signed_columns)
        r.*c.field = static_cast<int32_t>(col_value(row, c.name));
    // These two are assigned without a cast and so stand apart from the signed list; a change to
    // either copy needs the matching change in the other.
    r.bias = col_value(row, BIAS);
    r.volts = col_value(row, VOLTS);
    const char *cause = reinterpret_cast<const char *>(column(row, CAUSE));
    // The length is bounded on both sides: the column may hold no terminator within its size, and
    // the record needs one byte left for its own.
    size_t n = strnlen(cause, std::min<size_t>(column_leaf(CAUSE)->size, sizeof r.cause - 1));
    memcpy(r.cause, cause, n);

    // The result is not looked at. Fields that the driver did not touch still hold the preset
    // values, so writing them back changes nothing.
    ops->getDDiag(e, &r);

    for (const signed_column &c : signed_columns)
        col_u32(row, c.name, static_cast<uint32_t>(r.*c.field));
    col_u32(row, BIAS, r.bias);
    col_u32(row, VOLTS, r.volts);
    // The driver may have filled the array to its last byte, so the end is set before it is read
    // as text.
    r.cause[sizeof r.cause - 1] = '\0';
    col_text(row, CAUSE, r.cause, sizeof r.cause);
}

// ops must not be null, which fill_port_row tests before the call. The columns whose names end in
// Oper are read here with GET_OP_OPER; their Admin partners are filled from the store by
// port_stored.
void port_getters(void *row, element *e, const PortOps *ops)
{
    col_read(row, "tqsTorvPortType", ops->getType, e);
    col_read(row, "tqsTorvPortLink", ops->getLink, e);
    col_read(row, "tqsTorvPortChannel", ops->getChannel, e);
    col_read(row, "tqsTorvPortRxActivity", ops->getRxActivity, e);
    col_read(row, "tqsTorvPortTxActivity", ops->getTxActivity, e);
    col_read(row, "tqsTorvPortCollisionActivity", ops->getCollisionActivity, e);
    col_read(row, "tqsTorvPortErrorActivity", ops->getErrorActivity, e);
    col_get_int(row, "tqsTorvPortEnableOper", ops->getEnable, e, GET_OP_OPER);
    col_get_octets(row, "tqsTorvPortValue", ops->getValue, e, GET_OP_OPER);
    col_get_octets(row, "tqsTorvPortAutoNegEditable", ops->getAutoNegEditable, e, GET_OP_OPER);
    col_text_fn(row, "tqsTorvPortSerialNumber", ops->getSerialNumber, e, 51);
    col_text_fn(row, "tqsTorvPortVendorInfo", ops->getVendorInfo, e, 51);
    port_ddiag_columns(row, e, ops);
    // getWavelength answers the value it writes (-1 when unknown), not a status.
    if (ops->getWavelength) {
        // Preset to -1, so that a driver which writes nothing leaves the wavelength unknown.
        int32_t nm = -1;
        ops->getWavelength(e, &nm);
        col_u32(row, "tqsTorvPortWavelength", static_cast<uint32_t>(nm));
    }
    col_text_fn(row, "tqsTorvPortWavelengthX", ops->getWavelengthX, e, 151);
    col_read(row, "tqsTorvPortMedium", ops->getMedium, e);
    col_read(row, "tqsTorvPortConnector", ops->getConnector, e);
    col_text_fn(row, "tqsTorvPortPartRev", ops->getRevision, e, 51);
    col_read(row, "tqsTorvPortLinked", ops->getLinked, e);
    col_read(row, "tqsTorvPortOperational", ops->getOperational, e);
    col_get_int(row, "tqsTorvPortMDIPinoutOper", ops->getMDIPinout, e, GET_OP_OPER);
    col_get_int(row, "tqsTorvPortFCRecvOper", ops->getFCRecv, e, GET_OP_OPER);
    col_get_int(row, "tqsTorvPortFCSendOper", ops->getFCSend, e, GET_OP_OPER);
    col_get_int(row, "tqsTorvPortAmpGainOper", ops->getAmpGain, e, GET_OP_OPER);
    col_get_int(row, "tqsTorvPortAmpGainMinimum", ops->getAmpGainMinimum, e, GET_OP_OPER);
    col_get_int(row, "tqsTorvPortAmpGainMaximum", ops->getAmpGainMaximum, e, GET_OP_OPER);
    col_get_int(row, "tqsTorvPortAmpGainStepSize", ops->getAmpGainStepSize, e, GET_OP_OPER);
    col_get_int(row, "tqsTorvPortProtoOper", ops->getProto, e, GET_OP_OPER);
    col_get_octets(row, "tqsTorvPortProtoCapabilities", ops->getProtoCapabilities, e, GET_OP_OPER);
    col_read(row, "tqsTorvPortRevertive", ops->getRevertive, e);
    col_read(row, "tqsTorvPortSupportsEfm", ops->getSupportsEfm, e);
    col_get_int(row, "tqsVlanPortAccControlActionUntag", ops->getAccControlActionUntag, e, GET_OP_OPER);
    col_get_int(row, "tqsVlanPortAccControlActionTag", ops->getAccControlActionTag, e, GET_OP_OPER);
    col_read(row, "tqsEnskPortSupportsEnsk", ops->getSupportsEnsk, e);
    col_get_octets(row, "tqsEnskPortSmartLoopbackMac", ops->getSmartLoopbackMac, e, GET_OP_OPER);
    col_get_octets(row, "tqsEnskVkrDa", ops->getVkrDa, e, GET_OP_OPER);
    col_get_octets(row, "tqsEnskVkrSa", ops->getVkrSa, e, GET_OP_OPER);
    col_get_octets(row, "tqsEnskVkrTag", ops->getVkrTag, e, GET_OP_OPER);
    col_get_octets(row, "tqsEnskVkrPattern", ops->getVkrPattern, e, GET_OP_OPER);
    col_get_int(row, "tqsEnskCableTestStatus", ops->getCableTestStatus, e, GET_OP_OPER);
    col_text_fn(row, "tqsEnskCableTestResult", ops->getCableTestResult, e, 256);
}

void port_stored(void *row, const location *loc)
{
    col_stored_text(row, "tqsTorvPortName", loc, 51);
    // This group is read with GET_OP_ADMIN and the longer one below with GET_OP_OPER. A new column
    // has to go into the group with the matching kind of read, since the helper applies one get_op
    // to its whole list.
    stored_ints(row, loc, GET_OP_ADMIN,
                {"tqsTorvPortEnableAdmin", "tqsTorvPortCrossConnect", "tqsTorvPortMDIPinoutAdmin",
                 "tqsTorvPortFCRecvAdmin", "tqsTorvPortFCSendAdmin", "tqsTorvPortAmpGainAdmin",
                 "tqsTorvPortAmpOutputPwrAdmin", "tqsTorvPortProtoAdmin", "tqsTorvPortMappingType"});
    col_stored_text(row, "tqsVlanPortAccControlVidList", loc, 256);
    stored_ints(row, loc, GET_OP_OPER,
                {"tqsTorvPortAutoNegotiation", "tqsTorvPortDuplex", "tqsTorvPortSpeed", "tqsTorvPortMapWithIfIndex",
                 "tqsTorvPortLoopback", "tqsTorvPortRemoteLoopback", "tqsTorvPortSelectLink", "tqsTorvPortThreshold",
                 "tqsTorvPortThresholdAction", "tqsTorvPortLIN", "tqsTorvPortAging", "tqsTorvPortSniffer",
                 "tqsTorvPortNominalBitRate", "tqsTorvPortFlowControl", "tqsTorvPortRMChassis",
                 "tqsTorvPortRMSlot", "tqsTorvPortRMPort", "tqsTorvPortToggleMode", "tqsTorvPortTransmitUnmapped",
                 "tqsTorvPortLinkMatch", "tqsTorvPortAutoNegWait", "tqsTorvPortPreambleLen",
                 "tqsTorvPortPreferred", "tqsTorvPortCableLen", "tqsTorvPortRedundantTxMode",
                 "tqsTorvPortTermination", "tqsTorvPortI2CSpeed", "tqsTorvPortErrorSelect",
                 "tqsEnskPortSmartLoopbackAction", "tqsEnskPortSmartLoopbackSwap", "tqsEnskPortSmartLoopbackVid",
                 "tqsEnskPortVlanTagAction", "tqsEnskPortVlanTagVid", "tqsEnskPortVlanTagPriority",
                 "tqsEnskVkrDaType", "tqsEnskVkrSaType", "tqsEnskVkrTagType", "tqsEnskVkrPatternType",
                 "tqsEnskVkrFrameSize", "tqsEnskVkrFrameSizeType", "tqsEnskVkrFrameCount",
                 "tqsEnskVkrFrameCountType", "tqsEnskVkrInterPacketGap", "tqsEnskVkrAction"});
    col_stored_octets(row, "tqsTorvPortAutoNegAd", loc, GET_OP_OPER);
}

}  // namespace

namespace {

// Joins three sources: the parent slot's driver for the description, the port's driver for
// readings, and the store for settings. A port without a driver still gets its indexes, its stored
// settings and a summary.
void fill_port_row(uint8_t *row, element *e)
{
    const location *loc = &e->loc;
    col_u32(row, "tqsTorvPortChassisIndex", loc->idx[0]);
    col_u32(row, "tqsTorvPortSlotIndex", loc->idx[1]);
    col_u32(row, "tqsTorvPortIndex", loc->idx[2]);
    col_u32(row, "tqsTorvPortModulePort", loc->idx[2]);
    col_u32(row, "tqsTorvPortIfIndex", element_ifindex(e));
    element *parent = e->parent;
    // The type is tested before to_slot is applied to the parent, because that conversion is meant
    // for slot elements. If any part of the test fails, the description column stays as
    // initialised.
    if (parent && parent->type == ELEMENT_SLOT && to_slot(parent)->slot_ops &&
        to_slot(parent)->slot_ops->getPortDescription) {
        const oid_entry *leaf = column_leaf("tqsTorvPortDescription");
        // The driver writes straight into the row, so it is given the smaller of 241 and the
        // column's size. The last byte is then set to 0 in case the driver used all of it.
        int size = std::min<int>(241, static_cast<int>(leaf->size));
        char *dst = reinterpret_cast<char *>(row + leaf->offset);
        to_slot(parent)->slot_ops->getPortDescription(parent, e->id, dst, size);
        dst[size - 1] = '\0';
    }
    const PortOps *ops = to_port(e)->port_ops;
    int32_t zone;
    // zone has no initial value and is used only after a result of 0. Otherwise the four Oper zone
    // columns keep their initial contents.
    if (ops && ops->getZoneIfIndex && ops->getZoneIfIndex(e, &zone, GET_OP_OPER) == 0) {
        col_u32(row, "tqsTorvPortZoneIfIndexOper", static_cast<uint32_t>(zone));
        zone_columns(row, zone, "tqsTorvPortZoneIdOper", "tqsTorvPortZoneSlotOper", "tqsTorvPortZoneChassisOper");
    }
    col_stored_int(row, "tqsTorvPortZoneIfIndexAdmin", loc, GET_OP_ADMIN);
    // Split from the column and not from the store's answer, so that id, slot and chassis agree
    // with whatever index the row shows, an initial value included.
    zone_columns(row, static_cast<int32_t>(col_value(row, "tqsTorvPortZoneIfIndexAdmin")),
                 "tqsTorvPortZoneIdAdmin", "tqsTorvPortZoneSlotAdmin", "tqsTorvPortZoneChassisAdmin");
    if (ops)
        port_getters(row, e, ops);
    port_stored(row, loc);
    int32_t index = static_cast<int32_t>(loc->idx[2]);
    // Has to follow both port_getters and port_stored, because the text mixes driver readings with
    // the stored link selection. Port 2 with link 1, operational 1, selection 3 and connector 7
    // gives "plink2:1|pop2:1|psel2:3|pconx2:7|".
    summary_clear(e);
    sbprintf(&e->description, "plink%d:%d|", index, static_cast<int32_t>(col_value(row, "tqsTorvPortLink")));
    sbprintf(&e->description, "pop%d:%d|", index, static_cast<int32_t>(col_value(row, "tqsTorvPortOperational")));
    sbprintf(&e->description, "psel%d:%d|", index, static_cast<int32_t>(col_value(row, "tqsTorvPortSelectLink")));
    sbprintf(&e->description, "pconx%d:%d|", index, static_cast<int32_t>(col_value(row, "tqsTorvPortConnector")));
}

}  // namespace

int32_t write_port(table_cache *tc, element_tree *tree)
{
    timed t(port_timer);
    return write_present_rows(tc, tree, ELEMENT_PORT, fill_port_row);
}

// ---- LEDs -----------------------------------------------------------------------------------

namespace {

int32_t led_count_of(element_tree *tree, element *s)
{
    // Used by both count_led and write_led so that they agree. The slot is looked up again by its
    // location; no slot, no driver or no getMaxLed means 0 LEDs. The driver's result is not
    // checked, so n starts at 0, and a negative number is also taken as 0.
    element *sl = GetSlotAt(tree, &s->loc);
    if (!sl || !to_slot(sl)->slot_ops || !to_slot(sl)->slot_ops->getMaxLed)
        return 0;
    int32_t n = 0;
    to_slot(sl)->slot_ops->getMaxLed(sl, &n);
    return n > 0 ? n : 0;
}

}  // namespace

int32_t count_led(element_tree *tree)
{
    int32_t n = 0;
    for (element *s : type_list(tree, ELEMENT_SLOT))
        n += led_count_of(tree, s);
    return n;
}

int32_t write_led(table_cache *tc, element_tree *tree)
{
    timed t(led_timer);
    int n = 0;
    for (element *s : type_list(tree, ELEMENT_SLOT)) {
        int32_t leds = led_count_of(tree, s);
        const SlotOps *ops = to_slot(s)->slot_ops;
        for (int32_t led = 1; led <= leds && n < tc->count; led++) {
            uint8_t *row = row_at(tc, n);
            init_row(TABLE_LED, row, 1);
            uint32_t c = s->loc.idx[0], sl = s->loc.idx[1];
            col_u32(row, "tqsTorvLedChassisIndex", c);
            col_u32(row, "tqsTorvLedSlotIndex", sl);
            col_u32(row, "tqsTorvLedIndex", static_cast<uint32_t>(led));
            // The default colour goes into the row and is read back below, so the summary shows 1
            // when the driver has no getLedColor or leaves colour alone.
            col_u32(row, "tqsTorvLedColor", 1);
            char text[64];
            snprintf(text, sizeof text, "LED(%d.%d.%d)", static_cast<int>(c), static_cast<int>(sl), led);
            col_text(row, "tqsTorvLedDescription", text, 51);
            int32_t colour = static_cast<int32_t>(col_value(row, "tqsTorvLedColor"));
            if (ops->getLedColor) {
                ops->getLedColor(s, led, &colour);
                col_u32(row, "tqsTorvLedColor", static_cast<uint32_t>(colour));
            }
            // The driver's text is written in place over the placeholder, which reads "LED(1.3.2)"
            // for LED 2 of slot 3 in chassis 1. The size is capped at 51 and at the column's size,
            // and the last byte is forced to 0.
            if (ops->getLedDescription) {
                const oid_entry *leaf = column_leaf("tqsTorvLedDescription");
                int size = std::min<int>(51, static_cast<int>(leaf->size));
                char *dst = reinterpret_cast<char *>(row + leaf->offset);
                ops->getLedDescription(s, led, dst, size);
                dst[size - 1] = '\0';
            }
            // Appends to the text that full_slot_row began. Nothing is cleared here, so each LED
            // build needs a slot build before it; a second LED build on the same text would list
            // the LEDs twice.
            sbprintf(&s->description, "led%d:%d|", led, colour);
            // The slot's location is turned into the LED's by changing the table, the index count
            // and the third index. LED 2 of slot 3 in chassis 1 is located at 1, 3, 2.
            location *loc = &tc->locs[n++];
            *loc = s->loc;
            loc->table = TABLE_LED;
            loc->nidx = 3;
            loc->idx[2] = static_cast<uint32_t>(led);
            loc_s_update(loc);
        }
    }
    tc->count = n;
    return 0;
}

// ---- slot faces -----------------------------------------------------------------------------

namespace {

// The next pointer is read after f returns, so f must not unlink or free the child it is given.
template <typename F>
void for_each_child(element *e, F f)
{
    for (list_head *p = e->children.next; p != &e->children; p = p->next)
        f(list_entry(p, element, siblings));
}

}  // namespace

int32_t count_slot_face(element_tree *tree)
{
    int32_t n = 0;
    for (element *s : type_list(tree, ELEMENT_SLOT)) {
        // Adds the slot's text and those of its ports, then rounds up to whole rows: 500 bytes
        // need (500 + 499) / 500 = 1 row and 501 bytes need 2. A slot with no text at all still
        // gets one row. The result holds only for the texts as they are now, so the summaries must
        // be rebuilt before this is called.
        int64_t total = s->description.len;
        for_each_child(s, [&total](element *p) { total += p->description.len; });
        n += total ? static_cast<int32_t>((total + FACE_ROW_TEXT - 1) / FACE_ROW_TEXT) : 1;
    }
    return n;
}

// Lays the slot's text and then its ports' texts end to end over as many rows as they need. A text
// is cut wherever a row is full, even inside an entry, so a reader has to join the rows of a slot
// in index order before parsing them.
int32_t write_slot_face(table_cache *tc, element_tree *tree)
{
    int n = 0;
    bool full = false;
    for (element *s : type_list(tree, ELEMENT_SLOT)) {
        // A slot is still waiting but no row is left. The flag makes the warning after the loop
        // come once and not for each slot that is cut.
        if (n >= tc->count) {
            full = true;
            break;
        }
        uint32_t c = s->loc.idx[0], sl = s->loc.idx[1];
        uint32_t index = 1;
        uint8_t *row = nullptr;
        // Takes the next free row and changes n, row and full through its captures. It does not
        // advance index; append does that before asking for a further row, so the slot's first row
        // has index 1.
        auto start_row = [&]() {
            if (n >= tc->count) {
                full = true;
                return false;
            }
            row = row_at(tc, n);
            init_row(TABLE_SLOT_FACE, row, 1);
            col_u32(row, "tqsTorvSlotFaceChassisIndex", c);
            col_u32(row, "tqsTorvSlotFaceSlotIndex", sl);
            col_u32(row, "tqsTorvSlotFaceRowIndex", index);
            location *loc = &tc->locs[n++];
            make_location(loc, TABLE_SLOT_FACE, {c, sl, index});
            // Derived from the chassis number alone: chassis 2 and above are marked remote.
            // loc_s_update comes after this, when the fields are final.
            loc->remote = c >= 2;
            loc_s_update(loc);
            return true;
        };
        auto append = [&](const sbuf &text) {
            int32_t done = 0;
            while (row && done < text.len) {
                MIB_OctetString *face = col_octets(row, "tqsTorvSlotFaceSummary");
                // The comparison keeps the unsigned subtraction from wrapping. With max_len 500
                // and cur_len 480, a text of 50 bytes puts 20 bytes into this row and the other 30
                // into the next.
                uint32_t room = face->max_len > face->cur_len ? face->max_len - face->cur_len : 0;
                if (room == 0) {
                    index++;
                    if (!start_row()) {
                        // A null row ends this append and makes the later ones for the same slot
                        // do nothing, as the loop tests row first.
                        row = nullptr;
                        return;
                    }
                    continue;
                }
                uint32_t k = std::min<uint32_t>(room, static_cast<uint32_t>(text.len - done));
                memcpy(face->data + face->cur_len, text.buf + done, k);
                face->cur_len += k;
                done += static_cast<int32_t>(k);
            }
        };
        if (!start_row())
            break;
        append(s->description);
        // These are the texts whose lengths count_slot_face adds up; any further text appended
        // here has to be counted there too, or the last rows are cut.
        for_each_child(s, [&](element *p) { append(p->description); });
    }
    if (full)
        sbmlog(LOG_WARNING, nullptr, "%s: slot faces longer than counted, cut at %d rows\n", "write_slot_face", n);
    tc->count = n;
    return 0;
}

// ---- port statistics --------------------------------------------------------------------------

namespace {

int port_stats_of(element *e, uint8_t *buf)
{
    // A port without a driver or without getStats answers -1, which the callers treat like a
    // failed read: no row.
    const PortOps *ops = to_port(e)->port_ops;
    return ops && ops->getStats ? ops->getStats(e, buf) : -1;
}

}  // namespace

int32_t count_port_stats(element_tree *tree)
{
    // A successful read is the test for having a row, so counting collects each port's statistics
    // and discards them. If a port's answer changes before the write, the writer still stops at
    // tc->count.
    uint8_t buf[PORT_STATS_SIZE];
    int32_t n = 0;
    for (element *e : type_list(tree, ELEMENT_PORT))
        n += port_stats_of(e, buf) == 0;
    return n;
}

int32_t write_port_stats(table_cache *tc, element_tree *tree)
{
    uint8_t buf[PORT_STATS_SIZE];
    int n = 0;
    for (element *e : type_list(tree, ELEMENT_PORT)) {
        if (n >= tc->count)
            break;
        // Reading into the local buffer keeps a failed read from leaving half a record in the
        // table. It also gives the driver its full PORT_STATS_SIZE bytes even where a row is
        // smaller.
        if (port_stats_of(e, buf) != 0)
            continue;
        memcpy(row_at(tc, n), buf, std::min<size_t>(sizeof buf, tc->entsize));
        tc->locs[n++] = e->loc;
    }
    tc->count = n;
    return 0;
}

// ---- EFM OAM --------------------------------------------------------------------------------

namespace {

bool port_supports_efm(element *e)
{
    const PortOps *ops = to_port(e)->port_ops;
    int32_t v = 0;
    // A failed read, a missing getter and any value but 2 all count as no support. Counter and
    // writer share this test, so they pick the same ports.
    return ops && ops->getSupportsEfm && ops->getSupportsEfm(e, &v) == 0 && v == EFM_SUPPORTED;
}

}  // namespace

int32_t count_efm_oam(element_tree *tree)
{
    int32_t n = 0;
    for (element *e : type_list(tree, ELEMENT_PORT))
        n += port_supports_efm(e);
    return n;
}

int32_t write_efm_oam(table_cache *tc, element_tree *tree)
{
    timed t(efm_timer);
    int n = 0;
    for (element *e : type_list(tree, ELEMENT_PORT)) {
        if (n >= tc->count)
            break;
        if (!port_supports_efm(e))
            continue;
        uint8_t *row = row_at(tc, n);
        // Cleared to zero and not set up by init_row, so the columns that are not filled below
        // read 0.
        memset(row, 0, tc->entsize);
        uint32_t ifindex = element_ifindex(e);
        col_u32(row, "kvoEfmPhysicalIfIndex", ifindex);
        col_u32(row, "kvoEfmOamIfIndex", ifindex);
        // A port with no remote link shows 0 as its peer.
        col_u32(row, "kvoEfmOamPeerIfIndex", e->remote_link ? element_ifindex(e->remote_link) : 0);
        location *loc = &tc->locs[n++];
        *loc = e->loc;
        loc->table = TABLE_EFM;
        loc_s_update(loc);
    }
    tc->count = n;
    return 0;
}

// ---- pluggable rows -------------------------------------------------------------------------

namespace {

// The member pointer picks which record is counted, so one template serves the three pluggable
// tables. A null pointer in the port means that it has no such record and gets no row.
template <typename Row>
int32_t count_sff(element_tree *tree, Row *port::*member)
{
    int32_t n = 0;
    for (element *e : type_list(tree, ELEMENT_PORT))
        n += to_port(e)->*member != nullptr;
    return n;
}

template <typename Row>
int32_t write_sff(table_cache *tc, element_tree *tree, Row *port::*member, uint32_t table)
{
    int n = 0;
    for (element *e : type_list(tree, ELEMENT_PORT)) {
        if (n >= tc->count)
            break;
        const Row *r = to_port(e)->*member;
        if (!r)
            continue;
        // The record is copied byte for byte, so its layout has to match the table's columns.
        // Taking the smaller of the two sizes keeps the copy inside both the record and the row.
        memcpy(row_at(tc, n), r, std::min<size_t>(sizeof *r, tc->entsize));
        // The interface index is the only index of these tables, so a port has at most one row in
        // each.
        make_location(&tc->locs[n++], table, {element_ifindex(e)});
    }
    tc->count = n;
    return 0;
}

}  // namespace

int32_t count_sff_msa(element_tree *tree)
{
    return count_sff(tree, &port::sff_msa);
}
int32_t write_sff_msa(table_cache *tc, element_tree *tree)
{
    return write_sff(tc, tree, &port::sff_msa, TABLE_SFF_MSA);
}
int32_t count_sff_wdm(element_tree *tree)
{
    return count_sff(tree, &port::sff_wdm);
}
int32_t write_sff_wdm(table_cache *tc, element_tree *tree)
{
    return write_sff(tc, tree, &port::sff_wdm, TABLE_SFF_WDM);
}
int32_t count_sff_diags(element_tree *tree)
{
    return count_sff(tree, &port::sff_diags);
}
int32_t write_sff_diags(table_cache *tc, element_tree *tree)
{
    return write_sff(tc, tree, &port::sff_diags, TABLE_SFF_DIAGS);
}

// ---- channel monitor ----------------------------------------------------------------------

int32_t count_osa_port(element_tree *tree)
{
    int32_t n = 0;
    for (element *e : type_list(tree, ELEMENT_PORT))
        n += to_port(e)->osa != nullptr;
    return n;
}

int32_t write_osa_port(table_cache *tc, element_tree *tree)
{
    int n = 0;
    for (element *e : type_list(tree, ELEMENT_PORT)) {
        if (n >= tc->count)
            break;
        const osa_record *osa = to_port(e)->osa;
        if (!osa)
            continue;
        memcpy(row_at(tc, n), &osa->port, std::min<size_t>(sizeof osa->port, tc->entsize));
        make_location(&tc->locs[n++], TABLE_OSA_PORT, {element_ifindex(e)});
    }
    tc->count = n;
    return 0;
}

int32_t count_osa_spectrum(element_tree *tree)
{
    // The test for a positive number keeps a negative nspectrum from lowering the sum; in
    // write_osa_spectrum the loop condition has the same effect.
    int32_t n = 0;
    for (element *e : type_list(tree, ELEMENT_PORT))
        if (const osa_record *osa = to_port(e)->osa; osa && osa->spectrum && osa->nspectrum > 0)
            n += osa->nspectrum;
    return n;
}

int32_t write_osa_spectrum(table_cache *tc, element_tree *tree)
{
    int n = 0;
    for (element *e : type_list(tree, ELEMENT_PORT)) {
        const osa_record *osa = to_port(e)->osa;
        if (!osa || !osa->spectrum)
            continue;
        uint32_t ifindex = element_ifindex(e);
        // Remembers where this port's rows begin, so that they can be sorted apart from those of
        // the ports before it.
        int first = n;
        for (int32_t i = 0; i < osa->nspectrum && n < tc->count; i++) {
            memcpy(row_at(tc, n), &osa->spectrum[i], std::min<size_t>(sizeof(OsaSpectrumRow), tc->entsize));
            make_location(&tc->locs[n++], TABLE_OSA_SPECTRUM, {ifindex, osa->spectrum[i].wavelength});
        }
        // Modules report their entries in any order.
        table_cache part = *tc;
        // The copy is a view on the same memory, moved forward to this port's first row. rows and
        // locs must move by the same number of rows to stay paired. With first 10 and n 14, rows
        // 10 to 13 are sorted.
        part.rows = row_at(tc, first);
        part.locs = tc->locs + first;
        sort_rows_by_location(&part, n - first);
    }
    tc->count = n;
    return 0;
}

// ---- trap selections and jumpers ----------------------------------------------------------

namespace {

// The next row of a handle, for the walk callbacks.
struct row_cursor {
    // walk_chassis_tree takes a plain function pointer, so its callbacks cannot capture anything.
    // The table and the fill position travel through the void pointer in this struct instead.
    table_cache *tc;
    int n;
};

}  // namespace

int32_t count_trap_if(element_tree *tree)
{
    // Adds up the three element types that the walk in write_trap_if visits, at one row for each
    // element.
    return how_many_of(tree, ELEMENT_CHASSIS) + how_many_of(tree, ELEMENT_SLOT) + how_many_of(tree, ELEMENT_PORT);
}

int32_t write_trap_if(table_cache *tc, element_tree *tree)
{
    // The rows are raw copies of the element's record, so a change of its size is stopped at
    // compile time.
    static_assert(sizeof(TrapIfRow) == 532);
    row_cursor w = {tc, 0};
    walk_chassis_tree(
        tree,
        [](element *e, void *arg) {
            row_cursor *w = static_cast<row_cursor *>(arg);
            if (w->n >= w->tc->count)
                return;
            memcpy(row_at(w->tc, w->n), &e->trapif, std::min<size_t>(sizeof e->trapif, w->tc->entsize));
            // Located by the element itself: a record not yet filled holds ifIndex 0.
            make_location(&w->tc->locs[w->n], TABLE_TRAP_IF, {element_ifindex(e)});
            w->n++;
        },
        &w);
    tc->count = w.n;
    // The walk goes in tree order, which need not be the order of the interface indexes, so the
    // rows are put into location order at the end.
    sort_rows_by_location(tc, w.n);
    return 0;
}

int32_t count_jumper(element_tree *tree)
{
    int32_t n = 0;
    walk_chassis_tree(
        tree,
        [](element *e, void *arg) {
            if (e->ops && e->ops->getJumperCount) {
                // A negative answer is ignored, so that it cannot lower the total of the other
                // elements.
                int c = e->ops->getJumperCount(e);
                if (c > 0)
                    *static_cast<int32_t *>(arg) += c;
            }
        },
        &n);
    return n;
}

int32_t write_jumper(table_cache *tc, element_tree *tree)
{
    static_assert(sizeof(jumper_row) == 332);
    row_cursor w = {tc, 0};
    walk_chassis_tree(
        tree,
        [](element *e, void *arg) {
            row_cursor *w = static_cast<row_cursor *>(arg);
            // The driver writes its jumpers straight into the table and is told how many rows are
            // left. Its answer is clamped to that number: with 3 rows left and an answer of 5, the
            // position advances by 3 and stays within the table.
            int left = w->tc->count - w->n;
            if (left <= 0 || !e->ops || !e->ops->getJumperTable)
                return;
            int got = e->ops->getJumperTable(e, reinterpret_cast<jumper_row *>(row_at(w->tc, w->n)), left);
            if (got > 0)
                w->n += std::min(got, left);
        },
        &w);
    // The locations are made after the walk because the indexes are known only from the rows the
    // drivers filled in. Sorting has to come after this, as it works by location.
    for (int i = 0; i < w.n; i++) {
        const uint8_t *row = row_at(tc, i);
        make_location(&tc->locs[i], TABLE_JUMPER,
                      {col_value(row, "tqsJumperIfIndex"), col_value(row, "tqsJumperIndex")});
    }
    tc->count = w.n;
    sort_rows_by_location(tc, w.n);
    return 0;
}

// ---- NV areas and loader sessions ---------------------------------------------------------

namespace {

// Two separate passes put the chassis rows before all slot rows, whatever their interface indexes
// are. The writers that use this sort by location afterwards.
template <typename F>
void chassis_then_slots(element_tree *tree, F f)
{
    for (element *e : type_list(tree, ELEMENT_CHASSIS))
        f(e);
    for (element *e : type_list(tree, ELEMENT_SLOT))
        f(e);
}

}  // namespace

int32_t write_nv_area(table_cache *tc, element_tree *tree)
{
    static_assert(sizeof(nv_bank_info) == 528);
    int r = 0;
    chassis_then_slots(tree, [&](element *e) {
        int32_t banks = 0;
        const ElementOps *ops = e->ops;
        // An element without a bank getter, with a failed read or with no banks gets no rows. The
        // row limit is tested first, so once the table is full the drivers are no longer asked.
        if (r >= tc->count || !ops || !ops->getNVAreaBanks || ops->getNVAreaBanks(e, &banks, GET_OP_OPER) != 0 ||
            banks <= 0)
            return;
        // An element gets rows for all of its banks or for none. With a limit of 10 and 8 rows
        // used, one with 3 banks is skipped, while a later one with 2 still fits, since the return
        // leaves only this element's call.
        if (banks > tc->count - r) {
            sbmlog(LOG_WARNING, nullptr, "%s: not enough room for fill rows!\n", e->loc.text);
            return;
        }
        uint32_t ifindex = element_ifindex(e);
        for (int32_t i = 0; i < banks; i++) {
            uint8_t *row = row_at(tc, r + i);
            init_row(TABLE_NV_AREA, row, 0);
            col_u32(row, "tqsTorvSysNVAreaIfIndex", ifindex);
            col_u32(row, "tqsTorvSysNVAreaBank", static_cast<uint32_t>(i));
            col_u32(row, "tqsTorvSysNVAreaStatus", 1);
        }
        // The driver writes its records over the rows prepared above. If it reports fewer than
        // banks, that is only logged: the rows it did not reach keep their prepared values, and r
        // still advances by banks.
        if (e->ops->get_nv_area_info) {
            int got = e->ops->get_nv_area_info(e, reinterpret_cast<nv_bank_info *>(row_at(tc, r)), banks);
            if (got != banks)
                sbmlog(LOG_WARNING, nullptr, "%s: got %d rows, expected %d\n", e->loc.text, got, banks);
            for (int32_t i = 1; i <= banks; i++) {
                uint8_t *row = row_at(tc, r + i - 1);
                // Set again because the driver's records lie over this column too, and the
                // location made below depends on it.
                col_u32(row, "tqsTorvSysNVAreaIfIndex", ifindex);
                int32_t bank = static_cast<int32_t>(col_value(row, "tqsTorvSysNVAreaBank"));
                if (bank != i)
                    sbmlog(LOG_DEBUG, nullptr, "%s: ops->get_nv_area_info() overrode bank %d => %d!\n", e->loc.text,
                           i, bank);
            }
        }
        r += banks;
    });
    // Made from the finished rows, since a driver may have put its own bank numbers into them.
    // Rows and locations then agree when they are sorted.
    for (int i = 0; i < r; i++) {
        const uint8_t *row = row_at(tc, i);
        make_location(&tc->locs[i], TABLE_NV_AREA,
                      {col_value(row, "tqsTorvSysNVAreaIfIndex"), col_value(row, "tqsTorvSysNVAreaBank")});
    }
    tc->count = r;
    sort_rows_by_location(tc, r);
    return 0;
}

int32_t write_loader(table_cache *tc, element_tree *tree)
{
    // The loader fills the row through a SysLoaderRow pointer, so the size of that struct is
    // pinned at compile time.
    static_assert(sizeof(SysLoaderRow) == 280);
    int n = 0;
    chassis_then_slots(tree, [&](element *e) {
        // Elements without a loader get no row, and once the table is full the remaining ones are
        // passed over, as the two loops in chassis_then_slots cannot be ended from here.
        if (!e->loader || n >= tc->count)
            return;
        uint8_t *row = row_at(tc, n);
        init_row(TABLE_LOADER, row, 0);
        loader_get_sess_struct(e, reinterpret_cast<SysLoaderRow *>(row));
        uint32_t index;
        // The table's index is the first four bytes of the row that the loader has just filled, so
        // it can be read only after that call. memcpy reads it without assuming that the byte row
        // is aligned for a uint32_t.
        memcpy(&index, row, sizeof index);
        make_location(&tc->locs[n++], TABLE_LOADER, {index});
    });
    tc->count = n;
    sort_rows_by_location(tc, n);
    return 0;
}
